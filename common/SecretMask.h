// Masking a secret where it stands in a message, not wherever its characters occur.
//
// A secret (a password, a token, a key, a digest of them) is put into a message at one kind of
// place: the content of an XML element, an attribute's value, a form field or URL parameter, a
// JSON member, an HTTP header, the password of a URL's user information. Whoever puts it there
// names the place (SecretPlace), and a log or a message is masked by that place: the value that
// stands there, whatever it became on the way (escaped, stripped of accents, encoded), is
// replaced by kSecretMask, and every other byte of the text is left as it was. So a date, a CNPJ,
// a tag name or another field that happens to hold the same characters stays readable, the text
// stays as well formed as it was, and what reads a log back finds every other value in it.
//
// The places are found by scanning the text, not by parsing it: a log is the message as it went,
// and a message may quote a part of one, cut short.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fb {

inline constexpr std::string_view kSecretMask = "********";

struct SecretPlace {
  enum class Kind {
    // The whole content of every element of this local name (any prefix), in the text as it is,
    // escaped once ("&lt;Senha&gt;") or twice ("&amp;lt;Senha&amp;gt;"), and the value the
    // schema validator quotes in a complaint about such an element ("Element 'Senha': ...
    // The value '...'"). A tag never closed (a tag named in a message) masks nothing. With a
    // separator, only the part of that number (from 0) of the content, the parts split at the
    // separator ("login|senha|..." of a record carried in one element).
    Element,
    // The value of every attribute of this name, quoted with ", ', &quot;, &apos; or \".
    Attribute,
    // The value of "name=value" after the start of the text, "?", "&", ";" or a blank: a form
    // field, a URL parameter, a "Name=value;..." list. It ends at "&", "#", ";", a quote, "<",
    // ">" or a blank.
    Field,
    // The value of every JSON member of this name, in the text or in a JSON text escaped inside a
    // string (\"name\":\"value\"); a number, true, false or null becomes the masked string.
    JsonMember,
    // The value of a header line "Name: value" (the line starting the text or after a line feed).
    Header,
    // The password of the user information of every address "scheme://user:password@host"
    // (a proxy's); the name is not used.
    UrlUserInfo,
  };

  Kind kind = Kind::Element;
  std::string name;  // matched without regard to case
  char separator = 0;
  int part = 0;

  static SecretPlace element(std::string name) { return {Kind::Element, std::move(name)}; }
  static SecretPlace elementPart(std::string name, char separator, int part) {
    return {Kind::Element, std::move(name), separator, part};
  }
  static SecretPlace attribute(std::string name) { return {Kind::Attribute, std::move(name)}; }
  static SecretPlace field(std::string name) { return {Kind::Field, std::move(name)}; }
  static SecretPlace jsonMember(std::string name) { return {Kind::JsonMember, std::move(name)}; }
  static SecretPlace header(std::string name) { return {Kind::Header, std::move(name)}; }
  static SecretPlace urlUserInfo() { return {Kind::UrlUserInfo, std::string()}; }

  bool operator==(const SecretPlace&) const = default;
};

// The text with the value at each of the places replaced by kSecretMask (an empty value stays
// empty: there is nothing to hide); every other byte as it was.
std::string maskSecrets(std::string_view text, const std::vector<SecretPlace>& places);

// A set of places, each kept once, in the order added.
class SecretPlaces {
 public:
  // A place without a name (UrlUserInfo aside) is no place and is not kept.
  void add(SecretPlace place);
  void clear() { places_.clear(); }
  bool empty() const { return places_.empty(); }
  const std::vector<SecretPlace>& places() const { return places_; }
  std::string mask(std::string_view text) const { return maskSecrets(text, places_); }

 private:
  std::vector<SecretPlace> places_;
};

}  // namespace fb
