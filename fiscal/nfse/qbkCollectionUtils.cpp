/*
 * Checks outgoing NFS-e XML against its schemas and obtains the print link or the PDF of an
 * invoice. The link command extracts the address from the XML it is given. The two PDF commands
 * run a link command through the component and then either post the link to a print service or
 * download it directly; both write to the caller's path and answer with that path. Errors of the
 * request part leave as a single printing exception type, while those of the link part keep their
 * own.
 */
#include "fiscal/nfse/qbkCollectionUtils.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Format.h"
#include "common/IniFile.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "platform/nfse/NFSeBramble.h"
#include "platform/server/HttpTransport.h"

namespace fb::nfse {

namespace fs = std::filesystem;

namespace {

// The alias used when the caller of ObterLinkDoComando gives none, and the one
// RetornaApelidoOrigemPdf returns.
constexpr const char* kAliasLink = "ObterLinkImpressaoNfse";

// "CaminhoCompletoArquivo" (required), then the text (the link) that the component's command
// of the alias gives for the command's "XML" (required).
std::string ObterLinkDoComando(TqbkCollectionItem& aComando, TqbkCustomNFSe* aComponente, std::string& aCaminho,
                               const std::string& aAlias = kAliasLink) {
  aComando.Parametros().GetValueChecked("CaminhoCompletoArquivo", true, aCaminho, "");
  TqbkCollectionItem* link = aComponente->ObterComando(aAlias);
  std::string xml;
  aComando.Parametros().GetValueChecked("XML", true, xml, "");
  // The link command reads its own parameters, so the XML has to be copied to it before
  // ExecutarComando runs it.
  link->Parametros().SetValue("XML", xml);
  return aComponente->ExecutarComando(aAlias);
}

// The REST object with the component's proxy ("host" or "host:port", user, password) and
// time-out; the proxy password is masked where an address of the family's messages and logs
// carries it.
void PrepararRest(TqbkCustomNFSe* aComponente, fb::platform::TqbkNFSeBramble& aRest) {
  if (!fb::trim(aComponente->GetProxy()).empty()) {
    // Registered before the proxy is set, so the mask is in place before any request can put the
    // password in a message.
    fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::urlUserInfo());
    // The port argument is 0 because a port, when there is one, comes inside the proxy text as
    // "host:port".
    aRest.DefinirProxy(aComponente->GetProxy(), 0, aComponente->GetUsuario(), aComponente->GetSenha());
  }
  aRest.SetTimeOut(aComponente->GetTimeOut());
}

// Runs the request steps; every failure leaves as EqbkNFSeImpressaoException with its message.
template <typename F>
void ComoFalhaDeImpressao(F&& aPassos) {
  try {
    aPassos();
  } catch (const EqbkNFSeImpressaoException&) {
    // Handlers are tried in order, so this one comes first: a printing exception passes through
    // unchanged instead of being rebuilt from its message.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeImpressaoException(e.what());
  }
}

}  // namespace

// ---- TqbkCollectionUtils ------------------------------------------------------------------------

void TqbkCollectionUtils::ValidarEsquemaCidade(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                               const std::string& aNamespace, const std::string& aEsquema) {
  // With validation before sending turned off, neither the XML nor the schema folder is looked at.
  if (!aComponente->GetValidarEsquemaAntesEnvio()) return;
  fb::engine::TqbkSchemaValidator validador;
  // The schema is looked up in the city's own folder under the schemas folder, unlike
  // ValidarXmlEnvio, which goes through LocalizarArquivo.
  validador.SetSchemaFolder(
      (std::filesystem::path(ResolverCaminho(aComponente->GetDiretorioEsquemas())) / aComponente->GetCidade()).string());
  validador.AddSchema(aNamespace, (std::filesystem::path(validador.GetSchemaFolder()) / aEsquema).string());
  validador.LoadXML(aXml);
  std::vector<std::string> erros;
  validador.GetErrorList(erros);
  // Only the first error of the list goes into the message, even when there are several.
  if (!erros.empty())
    throw EqbkException(fb::formatMessage("O arquivo contém 1 ou mais erros na validação de esquema %s", erros.front()));
}

void TqbkCollectionUtils::ValidarXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                          const std::string& aArquivoMapping) {
  if (!aComponente->GetValidarEsquemaAntesEnvio()) return;
  if (!fb::engine::IsValidXml(aXml)) throw EqbkException("XML de envio não é um XML válido");
  // The root element's namespace is the one the schema is applied to. The well-formedness test
  // above must come first, as parse throws on bad XML.
  const std::string ns = fb::xml::Document::parse(aXml).root().namespaceUri();
  // An empty name means the component's own mapping file; any other name is resolved by
  // LocalizarArquivo.
  const fb::IniFile mapping{fs::path(aArquivoMapping.empty() ? aComponente->ObterArquivoMapping()
                                                              : aComponente->LocalizarArquivo(aArquivoMapping, 0))};
  const std::string xsd = fb::trim(mapping.readString("ENVIAR", "XSDFile", ""));
  if (xsd.empty()) throw EqbkException("Não foi possível encontrar a arquivo XSD a partir do mapping");
  // Found as the mapping file was: a city's own folder wins over its collection's and the base.
  const fs::path arquivo = fs::path(aComponente->LocalizarArquivo(xsd, 0));
  std::string erros;
  // The schema's folder and file name are passed separately, so the path that was found is split
  // again.
  fb::engine::ValidateSchema(aXml, ns, arquivo.parent_path().string(), "", arquivo.filename().string(), erros);
}

void TqbkCollectionUtils::ValidarXmlEnvio(TqbkCustomNFSe& aComponente, const std::string& aXml) {
  // Passes no mapping name, which selects the component's own mapping file.
  TqbkCollectionUtils::ValidarXmlEnvio(&aComponente, aXml);
}

// ---- TqbkObterLinkImpressao ---------------------------------------------------------------------

void TqbkObterLinkImpressao::RegisterParams() {
  TqbkCollectionUtils::RegisterParams();
  Parametros().RegistrarParametro("XML", "");
}

void TqbkObterLinkImpressao::InternalExecute(TqbkCustomNFSe* /*aComponente*/) {
  try {
    std::string xml;
    Parametros().GetValueChecked("XML", true, xml, "");
    SetResponse(ObterLinkImpressao(xml));
  } catch (...) {
    // VerificarExcecao sees the error first and may raise another in its place; if it returns, the
    // original is rethrown.
    VerificarExcecao(std::current_exception());
    throw;
  }
}

std::string TqbkObterLinkImpressao::ObterLinkImpressao(const std::string& aXml) {
  // Reads the link in one of two ways: by XPath when the text is well-formed XML, otherwise by
  // cutting out the text between the tags, so a reply that isn't proper XML can still give its
  // link.
  auto ler = [this](const std::string& texto) {
    std::string link;
    if (fb::engine::IsValidXml(texto)) {
      fb::engine::LerValorXPath(texto, RetornaModeloLink(), link);
    } else {
      // Between the tags the text is XML content: "&amp;" in a query string is "&".
      link = DecodificarEntidades(ExtrairConteudoTag(RetornaXPathLink(), texto));
    }
    return fb::trim(link);
  };
  std::string link = ler(aXml);
  // A reply whose document arrived escaped (inside an element, or as bare text).
  if (link.empty() && aXml.find("&lt;") != std::string::npos) link = ler(DesescaparXml(aXml));
  if (link.empty()) throw EqbkNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
  return link;
}

// ---- the PDF commands ---------------------------------------------------------------------------

void TqbkObterPDFImpressao::RegisterParams() {
  TqbkCollectionUtils::RegisterParams();
  Parametros().RegistrarParametro("XML", "");
  Parametros().RegistrarParametro("CaminhoCompletoArquivo", "");
}

// InternalExecute runs the command registered under this alias to get the link it sends to the
// print service.
std::string TqbkObterPDFImpressao::RetornaApelidoOrigemPdf() { return kAliasLink; }

void TqbkObterPDFImpressao::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionUtils::InternalExecute(aComponente);
  std::string caminho;
  // Kept outside ComoFalhaDeImpressao, so an absent parameter or a failure to get the link is
  // reported with its own exception type.
  const std::string link = ObterLinkDoComando(*this, aComponente, caminho, RetornaApelidoOrigemPdf());
  ComoFalhaDeImpressao([&] {
    const std::string endereco = fb::trim(aComponente->GetEnderecoServicoImpressao());
    if (endereco.empty())
      throw EqbkNFSeImpressaoException(
          "O serviço de impressão de PDF não está configurado (EnderecoServicoImpressao): o PDF não foi gerado");
    // The body carries the invoice's link, so an address without HTTPS is refused before any
    // request; the message shows the address through redactUrl.
    if (!fb::istartsWith(endereco, "https://"))
      throw EqbkNFSeImpressaoException("O endereço do serviço de impressão de PDF deve usar HTTPS: " +
                                       fb::platform::redactUrl(endereco));
    fb::platform::TqbkNFSeBramble rest;
    PrepararRest(aComponente, rest);
    const std::string corpo = MontarCorpoRequisicaoPdf(link);
    rest.RequisitarParaArquivo("POST", endereco, corpo, caminho, aComponente->GetTimeOut());
    // The answer is the path of the saved file, not the PDF's content.
    SetResponse(caminho);
  });
}

void TqbkObterPDFExporta::RegisterParams() {
  TqbkCollectionUtils::RegisterParams();
  Parametros().RegistrarParametro("XML", "");
  Parametros().RegistrarParametro("CaminhoCompletoArquivo", "");
}

void TqbkObterPDFExporta::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionUtils::InternalExecute(aComponente);
  std::string caminho;
  const std::string link = ObterLinkDoComando(*this, aComponente, caminho);
  ComoFalhaDeImpressao([&] {
    fb::platform::TqbkNFSeBramble rest;
    PrepararRest(aComponente, rest);
    // Whether redirects are followed is set per city, in the city's section of the locais file,
    // and is off by default. An unreadable value stops the command before the download.
    const bool seguir = LerBooleanoImpressao(
        LerIniMemoria(aComponente->GetArquivoLocais(), aComponente->GetCidade(), "HandleRedirects", "false"),
        "HandleRedirects");
    rest.Baixar(link, caminho, seguir);
    SetResponse(caminho);
  });
}

// Accepts true or false in any case, or a decimal number where zero is false and anything else is
// true: "0,00" gives false, "-1" and "0.5" give true. "1.000,5" is refused for its second
// separator.
bool LerBooleanoImpressao(const std::string& aTexto, const std::string& aChave) {
  const std::string t = fb::trim(aTexto);
  if (fb::iequals(t, "true")) return true;
  if (fb::iequals(t, "false")) return false;
  // A decimal number: sign, digits, at most one decimal separator ("." or ",").
  std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  // An empty text or a lone sign starts out invalid, since no character is left to read. `zero`
  // holds until a digit other than 0 appears.
  bool digito = false, separador = false, zero = true, valido = i < t.size();
  for (; valido && i < t.size(); ++i) {
    const char ch = t[i];
    if (ch >= '0' && ch <= '9') {
      digito = true;
      if (ch != '0') zero = false;
    } else if ((ch == '.' || ch == ',') && !separador) {
      separador = true;
    } else {
      valido = false;
    }
  }
  // The digit test catches a text such as "." or "-,", whose characters are each allowed but which
  // holds no number.
  if (!valido || !digito)
    throw CreateFmt<EqbkNFSeImpressaoException>("Valor inválido para \"%s\": \"%s\" (use true, false ou um número)",
                                                aChave, aTexto);
  return !zero;
}

}  // namespace fb::nfse
