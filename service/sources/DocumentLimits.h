// Reading an upstream document within bounds. A document is at most the
// fetch's size limit, but what a parser builds of it can be a hundred
// times that: every "[" of a JSON text is a value, every "<a>" of an XML
// text a node. So the nesting, the number of values and the length of a
// single token are bounded while the document is read, and the reading of
// any document within the size limit takes a few megabytes beside it.
// The parsers' own helper.
#ifndef TARVOPALM_SERVICE_DOCUMENTLIMITS_H
#define TARVOPALM_SERVICE_DOCUMENTLIMITS_H

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/Result.h"

namespace RateService {

struct TDocumentLimits {
  std::size_t MaxDepth = 16;      // arrays and objects within each other, or elements
  std::size_t MaxItems = 100000;  // values (JSON); elements, attributes and texts (XML)
  std::size_t MaxToken = 4096;    // bytes of one JSON string, number or word
};

// The JSON text as a tree, read event by event into a tree that stays
// within limits; the error names the limit it passed, or where the text is
// not well-formed.
TResult<nlohmann::json> ReadJson(std::string_view body, const TDocumentLimits& limits);

// Whether an XML text stays within limits, read without building anything:
// what an XML parser then builds of it is bounded. Well-formedness is left
// to that parser: a text this scan cannot follow (a comment or a tag that
// never ends) is one the parser refuses.
TResult<void> CheckXmlLimits(std::string_view body, const TDocumentLimits& limits);

}  // namespace RateService

#endif
