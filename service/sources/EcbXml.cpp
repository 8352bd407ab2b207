// The published layout:
//   <gesmes:Envelope ...>
//     <Cube>
//       <Cube time="2003-03-05">
//         <Cube currency="USD" rate="1.0977"/> ...
#include "service/sources/EcbXml.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <optional>

#include "service/sources/DocumentLimits.h"
#include "service/sources/SourceText.h"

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

// One day's Cube element.
TResult<TDayRates> ReadDay(const pugi::xml_node& dayNode) {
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
    if (!IsCurrencyCode(code)) {
      day.Skipped.push_back(NotACodeNote(code));
      continue;
    }
    const std::optional<double> value = ParseDecimal(text);
    if (!value)
      return Failure("the rate of " + QuotedForError(code) + " on " + QuotedForError(day.Date) +
                     " is not a number: " + QuotedForError(text));
    if (!day.Rates.emplace(code, *value).second)
      return Failure(QuotedForError(code) + " appears twice on " + QuotedForError(day.Date));
  }
  return day;
}

constexpr unsigned ParseOptions = pugi::parse_default & ~pugi::parse_doctype;

// What a document read as one tree may hold: with the tree about 50 bytes
// an item, and pugixml's own copy of the text, some 40 MB at most. The
// published files, the long history among them, are read a day at a time.
constexpr std::size_t MaxWholeTreeBytes = std::size_t{16} << 20;
constexpr TDocumentLimits WholeTreeLimits{16, 400000, 0};
// What one day of the published layout may hold: a day of every currency
// is a few dozen rates.
constexpr TDocumentLimits DayLimits{4, 4096, 0};
// The envelope around the days: a few names and a subject.
constexpr std::size_t MaxEnvelopeBytes = 64 << 10;

// The element of the document that holds the days.
TResult<pugi::xml_node> OuterCube(const pugi::xml_document& xml) {
  const pugi::xml_node envelope = xml.document_element();
  if (!Named(envelope, "Envelope")) return Failure("not the reference rates' XML: the root element is not an Envelope");
  for (pugi::xml_node child : envelope.children())
    if (Named(child, "Cube")) return child;
  return Failure("no Cube element in the document");
}

}  // namespace

// The whole document as one tree: any well-formed shape, with the exact
// error for a broken one.
TResult<TRateDocument> ParseEcbXmlWhole(std::string_view body) {
  // XML has no NUL character, and the parser would take one for the end of
  // the text, reading a document cut short there as if it were whole.
  if (const std::size_t nul = body.find('\0'); nul != std::string_view::npos)
    return Failure("not well-formed XML: a NUL byte at byte " + std::to_string(nul));
  TARVO_TRY(CheckXmlLimits(body, WholeTreeLimits));
  if (body.size() > MaxWholeTreeBytes)
    return Failure("not the published layout, and larger than the " + std::to_string(MaxWholeTreeBytes) +
                   " bytes read as one tree");
  pugi::xml_document xml;
  const pugi::xml_parse_result parsed = xml.load_buffer(body.data(), body.size(), ParseOptions, pugi::encoding_utf8);
  if (!parsed)
    return Failure(std::string("not well-formed XML: ") + parsed.description() + " at byte " +
                   std::to_string(parsed.offset));
  const pugi::xml_node outer = TARVO_TRY_VALUE(OuterCube(xml));
  TRateDocument document;
  for (pugi::xml_node dayNode : outer.children())
    if (Named(dayNode, "Cube")) document.Days.push_back(TARVO_TRY_VALUE(ReadDay(dayNode)));
  return document;
}

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The published files' own shape, one day at a time: the history file as
// one tree would take several times its size in memory. The envelope
// (everything but the days) and each day's element are parsed on their
// own; together they are the whole document. Anything out of the ordinary
// (comments between the days, an empty day element, a fault) declines, and
// the whole document is parsed as one tree instead.
TResult<TReadByDay> WalkDays(std::string_view body, const TDayHandler& onDay) {
  constexpr TReadByDay Declined = TReadByDay::Declined;
  if (body.find('\0') != std::string_view::npos) return Declined;  // the whole parse says why
  const std::size_t open = body.find("<Cube>");
  const std::size_t close = body.rfind("</Cube>");
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return Declined;
  const std::size_t daysBegin = open + 6;

  if (daysBegin + (body.size() - close) > MaxEnvelopeBytes) return Declined;
  std::string skeleton(body.substr(0, daysBegin));
  skeleton.append(body.substr(close));
  if (!CheckXmlLimits(skeleton, WholeTreeLimits)) return Declined;
  pugi::xml_document envelope;
  if (!envelope.load_buffer(skeleton.data(), skeleton.size(), ParseOptions, pugi::encoding_utf8)) return Declined;
  const TResult<pugi::xml_node> outer = OuterCube(envelope);
  // The Cube found must be the one the days were cut from: the envelope's
  // first, empty now.
  if (!outer || outer.Value().first_child()) return Declined;

  std::size_t at = daysBegin;
  while (true) {
    while (at < close && IsSpace(body[at])) ++at;
    if (at == close) break;
    if (body.compare(at, 4, "<!--") == 0) {  // a comment between two days
      const std::size_t end = body.find("-->", at + 4);
      if (end == std::string_view::npos || end + 3 > close) return Declined;
      at = end + 3;
      continue;
    }
    if (body.compare(at, 6, "<Cube ") != 0) return Declined;
    const std::size_t end = body.find("</Cube>", at);
    if (end == std::string_view::npos || end >= close) return Declined;
    const std::string_view element = body.substr(at, end + 7 - at);
    if (!CheckXmlLimits(element, DayLimits)) return Declined;
    pugi::xml_document dayXml;
    if (!dayXml.load_buffer(element.data(), element.size(), ParseOptions, pugi::encoding_utf8)) return Declined;
    const pugi::xml_node dayNode = dayXml.document_element();
    if (!Named(dayNode, "Cube") || dayNode.next_sibling()) return Declined;
    TResult<TDayRates> day = ReadDay(dayNode);
    if (!day) return Declined;
    TARVO_TRY(onDay(day.Value()));
    at = end + 7;
  }
  return TReadByDay::Read;
}

// The published shape read a day at a time; nothing when it declines.
std::optional<TRateDocument> ParseByDay(std::string_view body) {
  TRateDocument document;
  const TResult<TReadByDay> walked = WalkDays(body, [&document](TDayRates& day) -> TResult<void> {
    document.Days.push_back(std::move(day));
    return {};
  });
  if (!walked || walked.Value() != TReadByDay::Read) return std::nullopt;
  return document;
}

}  // namespace

TResult<TReadByDay> ReadEcbXmlDays(std::string_view body, const TDayHandler& onDay) { return WalkDays(body, onDay); }

TResult<TRateDocument> ParseEcbXml(std::string_view body) {
  std::optional<TRateDocument> byDay = ParseByDay(body);
  TRateDocument document = byDay ? std::move(*byDay) : TARVO_TRY_VALUE(ParseEcbXmlWhole(body));
  if (document.Days.empty()) return Failure("the document holds no day of rates");
  std::stable_sort(document.Days.begin(), document.Days.end(),
                   [](const TDayRates& a, const TDayRates& b) { return a.Date < b.Date; });
  return document;
}

}  // namespace RateService
