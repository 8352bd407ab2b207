// The host's PDF printer: the report's sheet and its fonts' metrics, as
// the printer itself measures.
#include "platform/vcl/Printers.h"
#include "support/NameColumn.h"

std::vector<TMeasuringSheet> MeasuringSheets() {
  TCanvas* canvas = Printer()->Canvas();
  return {{"PDF printer, 600 dpi", canvas->ClipRect(), [canvas](const TFont& font, const std::string& text) {
             canvas->Font = font;
             return canvas->TextWidth(text);
           }}};
}
