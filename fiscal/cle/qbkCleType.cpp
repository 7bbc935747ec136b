/*
 * Splits an assigned text into lines before telling its handler, and forwards the e-mail settings
 * to a server object that holds their values.
 */
#include "fiscal/cle/qbkCleType.h"

#include "common/Text.h"
#include "platform/server/KarstFamilies.h"

namespace fb::cle {

void TqbkCertStringCLe::SetTextStr(const std::string& text) {
  lines_.clear();
  // Pairs become one break first, so "a\r\n\r\nb" gives "a", an empty line and "b", not extra
  // blanks. A final break adds no empty line.
  std::string t = fb::replaceAll(text, "\r\n", "\n");
  std::size_t start = 0;
  while (start < t.size()) {
    auto end = t.find_first_of("\r\n", start);
    if (end == std::string::npos) end = t.size();
    lines_.push_back(t.substr(start, end - start));
    start = end + 1;
  }
  // Called once the lines are in place, with the text as assigned rather than as split.
  DoTextChange(text);
}

std::string TqbkCertStringCLe::Text() const {
  std::string out;
  for (const auto& l : lines_) out += l + "\r\n";
  return out;
}

TqbkEmailSettings::TqbkEmailSettings() = default;
TqbkEmailSettings::~TqbkEmailSettings() = default;

// Even a getter may build the object, hence the mutable member; later calls share it, so values
// set are the ones read back.
fb::platform::TqbkNFeKarstX& TqbkEmailSettings::server() const {
  if (!server_) server_ = std::make_unique<fb::platform::TqbkNFeKarstX>();
  return *server_;
}

// Each use defines a getter called Name and a setter called SetName over the same field.
#define FB_CLE_EMAIL_TEXT(Name, Field)                                                    \
  std::string TqbkEmailSettings::Name() const { return server().EmailSettings().Field; } \
  void TqbkEmailSettings::Set##Name(const std::string& v) { server().EmailSettings().Field = v; }
FB_CLE_EMAIL_TEXT(EmailRemetente, EmailRemetente)
FB_CLE_EMAIL_TEXT(ServidorSmtp, ServidorSmtp)
FB_CLE_EMAIL_TEXT(Usuario, Usuario)
FB_CLE_EMAIL_TEXT(Senha, Senha)
FB_CLE_EMAIL_TEXT(Assunto, Assunto)
FB_CLE_EMAIL_TEXT(Mensagem, Mensagem)
FB_CLE_EMAIL_TEXT(CCo, CCo)
FB_CLE_EMAIL_TEXT(CC, CC)
#undef FB_CLE_EMAIL_TEXT

int TqbkEmailSettings::Porta() const { return server().EmailSettings().Porta; }
void TqbkEmailSettings::SetPorta(int v) { server().EmailSettings().Porta = v; }
bool TqbkEmailSettings::Autenticacao() const { return server().EmailSettings().Autenticacao; }
void TqbkEmailSettings::SetAutenticacao(bool v) { server().EmailSettings().Autenticacao = v; }
int TqbkEmailSettings::TimeOut() const { return server().EmailSettings().TimeOut; }
void TqbkEmailSettings::SetTimeOut(int v) { server().EmailSettings().TimeOut = v; }

}  // namespace fb::cle
