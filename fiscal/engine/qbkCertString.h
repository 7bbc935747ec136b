// The certificate-name list of the NF-e and CT-e components: names one a line; assigning the
// whole text stores it, then fires the change handler with that text (nothing when none is set).
#pragma once

#include "common/StringList.h"

#include <functional>
#include <string>

namespace fb::engine {

class TqbkCertString : public fb::StringList {
 public:
  using THandler = std::function<void(const std::string& texto)>;

  void SetText(const std::string& texto) override {
    fb::StringList::SetText(texto);
    FireHandler(texto);
  }

  virtual void SetHandler(THandler h) { handler_ = std::move(h); }
  virtual const THandler& GetHandler() const { return handler_; }
  virtual void FireHandler(const std::string& texto) {
    if (handler_) handler_(texto);
  }

 private:
  THandler handler_;
};

}  // namespace fb::engine
