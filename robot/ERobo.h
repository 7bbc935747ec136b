// An error of the robot itself, with a message for the user.
#pragma once

#include <QString>

#include <stdexcept>

namespace robo {

class ERobo : public std::runtime_error {
 public:
  explicit ERobo(const QString& m) : std::runtime_error(m.toStdString()) {}
};

}  // namespace robo
