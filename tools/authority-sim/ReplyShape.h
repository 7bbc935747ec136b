// Shapes a service's reply may take that say nothing new of its documents, for trying how a client
// reads them: a prefix on every element, and markup put into the reply (a comment, a CDATA
// section, an element) whose text looks like one of the reply's own fields. A family applies them
// to the message it answers with, by these keys of the scenario:
//   prefixo=P     every element of the message written with the prefix P, its namespace declared
//                 for P where the default one was (what the elements mean is the same)
//   enxerto=T     the text T (markup) put into the message as the first content of the first
//                 element of the local name
//   enxertoem=N   (default: the message's root)
// The CT-e, MDF-e and CL-e services apply them.
#pragma once

#include "tools/authority-sim/Scenarios.h"

#include <string>

namespace authsim {

std::string withReplyShape(const Scenario& sc, std::string message);

}  // namespace authsim
