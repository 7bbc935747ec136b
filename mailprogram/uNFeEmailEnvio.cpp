/*
 * Each setter stores its value and at once pushes what has been stored so far into the NF-e
 * component; the send then hands that component just the note's key. The chained calls therefore
 * all act on one component, and every argument and setting has to be given before the send.
 */
#include "mailprogram/uNFeEmailEnvio.h"

#include "fiscal/nfe/base/qbkNFeException.h"

namespace postwick {

TNFeEmailEnvio::TNFeEmailEnvio() : nfe_(std::make_unique<fb::nfe::TqbkNFe>()) {}

TNFeEmailEnvio::~TNFeEmailEnvio() = default;

std::shared_ptr<INFeEmailEnvio> TNFeEmailEnvio::New() { return std::make_shared<TNFeEmailEnvio>(); }

INFeEmailEnvio& TNFeEmailEnvio::Enviar() {
  // An empty send log and reply log: the recipient XML comes from the recipient folder.
  nfe_->EnviarNotaDestinatario(parametros_[1], "", "");
  return *this;
}

INFeEmailEnvio& TNFeEmailEnvio::SetParametro(std::uint8_t indice, const std::string& texto) {
  if (indice < parametros_.size()) parametros_[indice] = texto;
  AplicarParametros();
  return *this;
}

INFeEmailEnvio& TNFeEmailEnvio::SetConfiguracao(std::uint8_t indice, const RNFeEmailSettings& configuracao) {
  if (indice == 5) configuracao_ = configuracao;
  AplicarConfiguracao();
  return *this;
}

// Runs after every SetParametro, so the paths are partial until indices 2, 3 and 4 are stored:
// with only 2 set, the template path is the program's folder plus "/". Each later call overwrites
// them.
void TNFeEmailEnvio::AplicarParametros() {
  // Both relative to the program's folder; the component finds the template without regard to
  // letter case.
  const std::string programa = fb::nfe::DiretorioPrograma();
  nfe_->SetDiretorioXmlDestinatario(programa + parametros_[2]);
  const std::string modelo = programa + parametros_[3] + "/" + parametros_[4];
  // The job names a single template, so both layouts get the same file.
  nfe_->DanfeSettings().ModeloRetrato = modelo;
  nfe_->DanfeSettings().ModeloPaisagem = modelo;
}

void TNFeEmailEnvio::AplicarConfiguracao() {
  auto& e = nfe_->EmailSettings();
  const auto& c = configuracao_;
  e.SetCC(c.CC);
  e.SetCCo(c.CCo);
  e.SetPorta(c.Porta);
  e.SetSenha(c.Senha);
  e.SetUsuario(c.Usuario);
  e.SetAssunto(c.Assunto);
  e.SetMensagem(c.Mensagem);
  e.SetServidorSmtp(c.ServidorSmtp);
  e.SetConteudoHtml(c.ConteudoHtml);
  e.SetAutenticacao(c.Autenticacao);
  e.SetEmailRemetente(c.EmailRemetente);
  e.SetEmailDestinatario(c.EmailDestinatario);
}

}  // namespace postwick
