#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/Paths.h"
#include "fiscal/cle/qbkCLe.h"
#include "fiscal/nfe/base/qbkNFeException.h"

namespace fb::cle {

namespace arquivos {
const std::vector<std::pair<std::string, std::string>>& Esquemas();
const std::string& ModeloImpressao();
}

namespace {

namespace fs = std::filesystem;

// The request templates, with the placeholders in the order the component fills them.
const std::pair<const char*, const char*> kTemplates[] = {
    // tpAmb, CPF element, CNPJ element, name, xFant element, road block, other-mode block,
    // state of origin, state of destination, the chvAcesso elements.
    {"EnviCle.xml",
     "<enviCLe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><tpAmb>%s</tpAmb><transportador>%s%s"
     "<xNome>%s</xNome>%s</transportador><mdTransp>%s%s</mdTransp><CLe><cUFOrigem>%s</cUFOrigem>"
     "<cUFDestino>%s</cUFDestino></CLe>%s</enviCLe>"},
    // plate, state, then the pCarreta, cUFCarreta, pCarreta2 and cUFCarreta2 elements.
    {"rodoviario.xml", "<rodoviario><pVeic>%s</pVeic><cUFVeic>%s</cUFVeic>%s%s%s%s</rodoviario>"},
    // mode code, state, identification.
    {"outro.xml", "<outro><tpModal>%s</tpModal><UF>%s</UF><xIdent>%s</xIdent></outro>"},
    // the cover.
    {"cleCadastroLote.xml",
     "<cleCadastroLote xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/CleCadastro\"><cleDadosMsg>%s</cleDadosMsg>"
     "</cleCadastroLote>"},
    // the request body.
    {"envelope_soap.xml",
     "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">"
     "<soap12:Body>%s</soap12:Body></soap12:Envelope>"},
};

fs::path pasta(const std::string& given, const char* padrao) {
  return given.empty() ? fs::path(fb::nfe::DiretorioPrograma()) / padrao : fs::path(fb::toPosixPath(given));
}

}  // namespace

void InstalarArquivosCLe(const std::string& pastaTemplates, const std::string& pastaEsquemas) {
  fs::path t = pasta(pastaTemplates, "Templates/Cle");
  fs::create_directories(t);
  for (const auto& [name, text] : kTemplates) fb::writeFileAtomic(t / name, text);
  // The cover's layout; one already there (perhaps edited by the user) is kept.
  fs::path impressao = t / "Impressao";
  fs::create_directories(impressao);
  if (!fb::findInFolderNoCase(impressao, "ModeloCLe.rtm"))
    fb::writeFileAtomic(impressao / "ModeloCLe.rtm", arquivos::ModeloImpressao());
  fs::path e = pasta(pastaEsquemas, "Esquemas/Cle");
  fs::create_directories(e);
  for (const auto& [name, text] : arquivos::Esquemas()) fb::writeFileAtomic(e / name, text);
}

}  // namespace fb::cle
