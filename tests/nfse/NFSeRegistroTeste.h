// The small documents of the print register and mapping dataset tests: RPS of schema 1.00 with
// any key, the request log of a lot, CompNfse elements and query replies, and XPath reads of the
// results.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Text.h"
#include "common/xml/XPath.h"
#include "fiscal/engine/qbkNFSeException.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/qbkCustomNFSe.h"
#include "platform/server/PlatformSettings.h"
#include "tests/common/TempDir.h"
#include "tests/sim/NFSeRequests.h"

namespace nfseregistro {

inline const std::string kCnpj = "12345678000195";

struct Chave {
  std::string documento = kCnpj, numero = "1", serie = "A", tipo = "1";
};

// An Rps of schema 1.00 with the key given (Tipo included); a CPF prestador as the 2.x layouts
// identify it.
inline std::string rps(const Chave& k, const std::string& discriminacao = "SERVICO") {
  nfserequests::Rps r;
  r.prestador = k.documento;
  r.serie = k.serie;
  r.discriminacao = discriminacao;
  std::string x = nfserequests::rps1(r);
  x = fb::replaceAll(x, "<Numero>1</Numero>", "<Numero>" + k.numero + "</Numero>");
  x = fb::replaceAll(x, "<Tipo>1</Tipo>", "<Tipo>" + k.tipo + "</Tipo>");
  if (k.documento.size() == 11)
    x = fb::replaceAll(x, "<Prestador><Cnpj>" + k.documento + "</Cnpj>",
                       "<Prestador><CpfCnpj><Cpf>" + k.documento + "</Cpf></CpfCnpj>");
  return x;
}

// The request log of a lot: the SOAP envelope holding the lot.
inline std::string logDoLote(const std::vector<std::string>& rpsList) {
  std::string lista;
  for (const auto& r : rpsList) lista += r;
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"" + nfserequests::kSoap11 +
         "\"><soap:Body><RecepcionarLoteRps>" + nfserequests::lote1(kCnpj, "1", lista, static_cast<int>(rpsList.size())) +
         "</RecepcionarLoteRps></soap:Body></soap:Envelope>";
}

// A CompNfse of the key (an empty part leaves its element out).
inline std::string comp(const Chave& k, const std::string& numeroNfse) {
  auto el = [](const std::string& n, const std::string& v) { return v.empty() ? std::string() : "<" + n + ">" + v + "</" + n + ">"; };
  const std::string doc = k.documento.size() == 11 ? "<CpfCnpj>" + el("Cpf", k.documento) + "</CpfCnpj>" : el("Cnpj", k.documento);
  return "<CompNfse><Nfse><InfNfse Id=\"nfse" + numeroNfse + "\">" + el("Numero", numeroNfse) + "<IdentificacaoRps>" +
         el("Numero", fb::engine::EscaparXml(k.numero)) + el("Serie", fb::engine::EscaparXml(k.serie)) +
         el("Tipo", k.tipo) + "</IdentificacaoRps><PrestadorServico><IdentificacaoPrestador>" + doc +
         "</IdentificacaoPrestador></PrestadorServico></InfNfse></Nfse></CompNfse>";
}

inline std::string resposta(const std::vector<std::string>& comps) {
  std::string x = "<ConsultarLoteRpsResposta xmlns=\"" + nfserequests::NS1 + "\"><ListaNfse>";
  for (const auto& c : comps) x += c;
  return x + "</ListaNfse></ConsultarLoteRpsResposta>";
}

// The texts an XPath selects in the register, in document order.
inline std::vector<std::string> textos(const std::string& xml, const std::string& xpath) {
  const fb::xml::Document doc = fb::xml::Document::parse(xml);
  const fb::xml::XPath xp(doc);
  std::vector<std::string> r;
  for (const auto& n : xp.select(xpath)) r.push_back(n.text());
  return r;
}
using Textos = std::vector<std::string>;

// A test with its own program folder (error log under "LogErro"); the process-wide print pointer
// folder is reset afterwards.
class TesteComPasta : public ::testing::Test {
 protected:
  void SetUp() override {
    fb::platform::PlatformSettings s;
    s.homeDir = dir.path();
    s.programDir = dir.path();
    fb::platform::setPlatformSettings(s);
    fb::engine::SetNFSeErrorLogFolder((dir / "LogErro").string());
  }
  void TearDown() override {
    fb::nfse::TqbkCustomNFSe::CarregarDiretorioXmlImpressao("");
    fb::engine::SetNFSeErrorLogFolder("");
    fb::platform::setPlatformSettings({});
  }

  TempDir dir;
};

}  // namespace nfseregistro
