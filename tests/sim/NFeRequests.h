// The NF-e component's requests for manual version vm60, built byte for byte from its request
// templates and signed by the outside-server layer, the way the component does it: sign the
// element, drop the XML declaration and line breaks, wrap, prepare, put in the envelope, call.
#pragma once

#include <string>

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/nfe/component/qbkNFeTemplates.h"
#include "platform/server/KarstFamilies.h"

namespace nferequests {

inline const std::string N = "http://www.portalfiscal.inf.br/nfe";
inline const std::string S12 = "http://www.w3.org/2003/05/soap-envelope";

// The component's vm60 templates, from its catalogue.
inline std::string modelo(const char* nome) {
  return fb::nfe::TqbkNFeTemplates::ObterTemplate(fb::nfe::vm60, "SP", nome);
}

inline const std::string kPedidoStatusSoap = modelo("pedido_status.soap");
inline const std::string kPedidoStatus = modelo("pedido_status.xml");
inline const std::string kPedidoEnviarNFeSoap = modelo("pedido_enviarnfe.soap");
inline const std::string kPedidoEnviarNota = modelo("pedido_enviarnota.xml");
inline const std::string kAssinarNota = modelo("assinar_nota.xml");
inline const std::string kConsultaReciboSoap = modelo("pedido_consultarecibo.soap");
inline const std::string kConsultaRecibo = modelo("pedido_consultarecibo.xml");
inline const std::string kConsultaNFSoap = modelo("pedido_consultanf.soap");
inline const std::string kConsultaNF = modelo("pedido_consultanf.xml");
inline const std::string kEnvioEventoSoap = modelo("envio.soap");
inline const std::string kEnvEvento = modelo("evento_envio.xml");
inline const std::string kAssinarEvento = modelo("assinarevento.xml");
inline const std::string kEventoCancelar = modelo("evento_cancelar.xml");
inline const std::string kEventoCCe = modelo("eventocce.xml");
inline const std::string kEventoManifestacaoCnpj = modelo("evento_manifestacaodestinatariocnpj.xml");
inline const std::string kInfInut = modelo("infinut_inutilizarnf.xml");
inline const std::string kAssinarInutilizacao = modelo("assinar_inutilizacao.xml");
inline const std::string kPedidoInutilizarSoap = modelo("pedido_inutilizarnf.soap");

// "<?xml version="1.0"?>" once, then every CR LF: what the component strips from signed text.
inline std::string limparAssinatura(std::string s) {
  auto p = s.find("<?xml version=\"1.0\"?>");
  if (p != std::string::npos) s.erase(p, 21);
  return fb::replaceAll(s, "\r\n", "");
}

// The first element of the reply named `name` (with the declarations in scope), as the
// component's reply extraction gives it; the reply itself when there is none.
inline std::string extrair(fb::platform::TqbkKarstUtils& u, const std::string& reply, const std::string& name) {
  std::string r;
  try {
    if (u.ConsultarXPath(reply, "//*[local-name()=\"" + name + "\"]", false, "", r)) return r;
  } catch (...) {
  }
  return reply;
}

}  // namespace nferequests
