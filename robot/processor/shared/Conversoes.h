// The conversions the workflows make at every call into the fiscal libraries: Qt text to their
// UTF-8 strings and back, and the message of a caught exception as text for the screen and logs.
#pragma once

#include "robot/processor/shared/RespostaXml.h"

#include <QString>

#include <exception>
#include <string>

namespace robo::conversoes {

inline std::string s(const QString& t) { return t.toStdString(); }
inline QString q(const std::string& t) { return QString::fromStdString(t); }
inline std::string s(const RespostaXml& t) { return t.paraStd(); }
inline QString erro(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace robo::conversoes
