// Stored form of certificate PINs: AES-256-GCM under a key kept in a file of the robot's home
// (created on first use, readable by the owner only). No key is compiled into the program.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace fb::platform {

class PinCodec {
 public:
  // keyFile empty: the settings' key file.
  explicit PinCodec(std::filesystem::path keyFile = {});

  // "PIN1:" + Base64 of nonce, cipher text and tag; the empty PIN stays empty.
  std::string encode(std::string_view pin) const;
  // The PIN back. A text without the "PIN1:" prefix is a PIN written by hand and comes back as
  // it is; a stored form that does not open with this key raises EKarstError (without the text).
  std::string decode(std::string_view stored) const;
  // A keyed digest of a text (HMAC-SHA256 under the same key, hex): lets a refused PIN be
  // recognised later without keeping it.
  std::string fingerprint(std::string_view text) const;

 private:
  std::string key() const;
  std::filesystem::path keyFile_;
};

}  // namespace fb::platform
