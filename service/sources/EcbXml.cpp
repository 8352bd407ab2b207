// The euro reference rates as the central bank publishes them:
//   <gesmes:Envelope ...>
//     <Cube>
//       <Cube time="2003-03-05">
//         <Cube currency="USD" rate="1.0977"/> ...
// The daily file holds one day, the history file every day since 1999,
// newest first.
#include <pugixml.hpp>

#include <algorithm>
#include <cstring>

#include "SourceText.h"
#include "RateSources.h"

namespace RateService {

namespace {

// An element's name without its namespace prefix.
const char* LocalName(const pugi::xml_node& node) {
  const char* name = node.name();
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

bool Named(const pugi::xml_node& node, const char* local) {
  return node.type() == pugi::node_element && std::strcmp(LocalName(node), local) == 0;
}

TParseResult Failure(std::string error) {
  TParseResult result;
  result.Error = std::move(error);
  return result;
}

}  // namespace

TParseResult ParseEcbXml(std::string_view body) {
  pugi::xml_document xml;
  const pugi::xml_parse_result parsed =
      xml.load_buffer(body.data(), body.size(), pugi::parse_default & ~pugi::parse_doctype, pugi::encoding_utf8);
  if (!parsed)
    return Failure(std::string("not well-formed XML: ") + parsed.description() + " at byte " +
                   std::to_string(parsed.offset));

  const pugi::xml_node envelope = xml.document_element();
  if (!Named(envelope, "Envelope")) return Failure("not the reference rates' XML: the root element is not an Envelope");
  pugi::xml_node outer;
  for (pugi::xml_node child : envelope.children())
    if (Named(child, "Cube")) {
      outer = child;
      break;
    }
  if (!outer) return Failure("no Cube element in the document");

  TRateDocument document;
  for (pugi::xml_node dayNode : outer.children()) {
    if (!Named(dayNode, "Cube")) continue;
    const pugi::xml_attribute time = dayNode.attribute("time");
    if (!time) return Failure("a day's Cube element has no time attribute");
    TDayRates day;
    day.Date = time.value();
    day.Base = "EUR";
    for (pugi::xml_node rateNode : dayNode.children()) {
      if (!Named(rateNode, "Cube")) continue;
      const pugi::xml_attribute currency = rateNode.attribute("currency");
      const pugi::xml_attribute rate = rateNode.attribute("rate");
      if (!currency) return Failure("a rate without a currency on " + QuotedForError(day.Date));
      const std::string code = currency.value();
      if (!rate) return Failure(QuotedForError(code) + " on " + QuotedForError(day.Date) + " has no rate");
      const std::string_view text = rate.value();
      if (text == "N/A") continue;  // not published that day
      const std::optional<double> value = ParseDecimal(text);
      if (!value) return Failure("the rate of " + QuotedForError(code) + " on " + QuotedForError(day.Date) + " is not a number: " + QuotedForError(text));
      if (!day.Rates.emplace(code, *value).second)
        return Failure(QuotedForError(code) + " appears twice on " + QuotedForError(day.Date));
    }
    document.Days.push_back(std::move(day));
  }
  if (document.Days.empty()) return Failure("the document holds no day of rates");
  std::stable_sort(document.Days.begin(), document.Days.end(),
                   [](const TDayRates& a, const TDayRates& b) { return a.Date < b.Date; });
  TParseResult result;
  result.Document = std::move(document);
  return result;
}

}  // namespace RateService
