// Filter expressions of the in-memory datasets.
//
//   expression := term { "or" term }          term := factor { "and" factor }
//   factor     := "not" factor | "(" expression ")" | comparison
//   comparison := operand [ op operand | "is" ["not"] "null" | ["not"] "like" operand
//                           | ["not"] "in" "(" operand { "," operand } ")" ]
//   op         := "=" | "<>" | "!=" | "<" | ">" | "<=" | ">="
//   operand    := field name | [field name] | 'text' ('' for a quote) | "text" | number
//                 | "null" | "true" | "false"
//
// Keywords and field names are read without regard to case. A comparison with a null value is
// false (use "is null"); a number compared with a text field compares numerically when the text
// reads as a number; a quoted text ending in "*" matches as a prefix unless the options forbid
// it; "like" takes "%" and "_" wildcards. A name that is not a field of the dataset is an error,
// as is any text the grammar does not accept.
#pragma once

#include "fiscal/engine/ClientDataSet.h"

#include <functional>
#include <memory>
#include <string_view>

namespace fb::engine {

struct FilterExpression;

// Throws EDatabaseError for text it cannot read or a name that is not a field of the dataset.
std::shared_ptr<FilterExpression> compileFilter(std::string_view text, const TClientDataSet& dataSet);

// `value` gives the value of the field at an index for the record being tested.
bool evaluateFilter(const FilterExpression& expression, const std::function<const Variant&(int)>& value,
                    TFilterOptions options);

}  // namespace fb::engine
