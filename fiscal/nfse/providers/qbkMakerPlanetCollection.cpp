/*
 * Speaks a SOAP service whose note is one pipe-delimited text inside a Nome element, not an XML
 * lot. The TX2 conversion writes that record with its two leading fields blank, and the send puts
 * login and password there before adding the envelope. The synchronous send copies the credentials
 * to the commands first and then judges the reply by its closing text. Cancellation and printing
 * fill city templates from a note key made of number and control number. The PDF link is cut out
 * of the printing reply, while the asynchronous send and the register XML only raise an error.
 */
#include "fiscal/nfse/providers/qbkMakerPlanetCollection.h"

#include <memory>
#include <vector>

#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeException.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::makerplanet {

namespace {

// The opening tag followed by two empty fields, the slot for login and password. The send searches
// for this exact text, so the record builder must keep producing it character for character.
const char* const kRegistroVazio = "<Nome xsi:type=\"xsd:string\">||";
// Matches only when the last field of the return is exactly 1: "7|1" before the closing tag is
// accepted, "7|11" is not, because the pipe is part of the text searched.
const char* const kAceita = "|1</WsinserirnotaReturn>";

// Values are positional, so their order must follow the template's. Line breaks are stripped from
// the template before filling, so those inside a value survive here and the callers strip them
// afterwards.
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  return TqbkCustomNFSe::PreencherTemplateArgs(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                               aNome, aValores);
}

}  // namespace

// Cuts from the first occurrence of the server text through the first ".PDF" after it, in capitals
// only. With server "abc/" and text "xabc/9.PDFz", inicio is 1 and fim is 6, so 6 + 4 - 1 = 9
// characters give "abc/9.PDF". An empty result means no link.
std::string ExtrairLinkPdfMakerPlanet(const std::string& aTexto, const std::string& aServidor) {
  // An empty search text is found at position 0, which would make the link start at the beginning
  // of the reply.
  if (aServidor.empty()) return {};
  const auto inicio = aTexto.find(aServidor);
  if (inicio == std::string::npos) return {};
  // The search starts behind the server text, so a ".PDF" within the server's own name cannot end
  // the link.
  const auto fim = aTexto.find(".PDF", inicio + aServidor.size());
  if (fim == std::string::npos) return {};
  return aTexto.substr(inicio, fim + 4 - inicio);
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasMakerPlanet() {
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSMakerPlanet>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeMakerPlanet>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeMakerPlanet>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeMakerPlanet>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeMakerPlanet>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeMakerPlanet>(), true},
      {"AssinarXML_ViaProxy", Comando<saatri::TqbkAssinar_ProxyNFSeSaatri>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeMakerPlanet>(), true},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoMakerPlanet>()},
      {"ImprimirNFSe", ComandoSoap<TqbkImprimirNFSeMakerPlanet>({"ImprimirNFSe", "imprimir_nfse_", "", "ImprimirNfse.xml", 8,
                                                                 std::vector<std::string>{"ChaveNota"}, ""})},
  };
}

void TqbkMakerPlanetCollection::RegisterItems() {
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasMakerPlanet());
}

// ---- the Nome record from the TX2 ------------------------------------------------------------------

void TqbkGerarXMLPorTX2_ProxyNFSeMakerPlanet::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  LerArquivoTx2(aComponente);
  std::string registro;
  if (ValidarTx2(GetArquivoTx2())) {
    auto dataSet = std::make_unique<TqbkNFSeDataSet>();
    dataSet->SetConfigSection(RetornaSecaoMapping());
    dataSet->SetMappingFileName(RetornaArquivoMapping(aComponente));
    dataSet->LoadConfig();
    dataSet->CarregarTx2(GetArquivoTx2());
    registro = MontarRegistroNome(*dataSet);
  }
  // Closes the element and strips line breaks, so it has to run before the response is stored.
  SubstituirDelimitadorLinha(aComponente, registro);
  SetResponse(registro);
}

std::string TqbkGerarXMLPorTX2_ProxyNFSeMakerPlanet::MontarRegistroNome(TqbkNFSeDataSet& aDataSet) {
  fb::engine::TqbkXsdClientDatasetHandler* parte = aDataSet.Parte("Nome");
  std::string r;
  // r is empty only on the first pass, since the opening tag fills it. For fields A;B;C;D with B
  // and C blank and D = "x", the result is the opening tag followed by "|||x".
  for (const std::string& campo : fb::engine::SplitDelimitedText(parte->GetFieldNames(), ';', false)) {
    if (r.empty()) {
      r = kAberturaNome;  // the first field gives no value
      continue;
    }
    // Each value as XML text: a "&" or "<" of a description must not break the request.
    r += "|" + fb::xml::escapeText(parte->FieldByName(campo)->AsString());
  }
  return r;
}

void TqbkGerarXMLPorTX2_ProxyNFSeMakerPlanet::SubstituirDelimitadorLinha(TqbkCustomNFSe*, std::string& aXml) {
  // Drops the separator before the first value: "|||x" after the tag becomes "||x", which leaves
  // the blank pair the send looks for. Values are already escaped, so none of them can contain the
  // opening tag and be altered here.
  aXml = fb::replaceAll(aXml, std::string(kAberturaNome) + "|", kAberturaNome) + "</Nome>";
  aXml = TqbkCustomNFSe::RemoverQuebrasDeLinha(aXml);
}

// ---- the send ----------------------------------------------------------------------------------------

void TqbkEnviarLoteRPSMakerPlanet::RegisterParams() {
  TqbkSOAPItem::RegisterParams();
  // Names the base has already registered are left as they are.
  for (const char* nome : {"XML", "login", "senha"})
    if (!Parametros().Exists(nome)) Parametros().RegistrarParametro(nome);
}

std::string TqbkEnviarLoteRPSMakerPlanet::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string xml = Parametros().GetValue("XML");
  std::string login, senha;
  saatri::LerCredenciais(*this, login, senha);
  // The password is the second field of the note's record.
  RegistrarSegredo(fb::SecretPlace::elementPart("Nome", '|', 1));
  // A record without the blank pair passes through unchanged, with no credentials added. Both
  // values are escaped because they become part of the element's text.
  std::string x = fb::replaceAll(xml, kRegistroVazio,
                                 std::string(kAberturaNome) + fb::xml::escapeText(login) + "|" +
                                     fb::xml::escapeText(senha) + "|");
  x = EnveloparSoap(aComponente, x);
  // The service takes no accents, whatever the company's setting.
  x = TratarCaracteres(x, true);
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(x);
}

void TqbkEnviar_ProxyNFSeMakerPlanet::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono.");
}

void TqbkEnviarSincrono_ProxyNFSeMakerPlanet::RegisterParams() {
  TqbkEnviarSincrono_ProxyNFSeAbrasf::RegisterParams();
  saatri::RegistrarCredenciais(*this);
}

void TqbkEnviarSincrono_ProxyNFSeMakerPlanet::InternalExecute(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  // Both commands need the credentials before the base runs, as the lot send reads them from its
  // own item when it builds the message.
  saatri::CopiarCredenciaisExtras(aComponente, extras, "EnviarSincrono_ViaProxy");
  saatri::CopiarCredenciaisExtras(aComponente, extras, "EnviarLoteRPS");
  TqbkEnviarSincrono_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

std::string TqbkEnviarSincrono_ProxyNFSeMakerPlanet::MontarRetornoSincrono(TqbkCustomNFSe* aComponente,
                                                                           const std::string& aResposta,
                                                                           TqbkCollectionItem* aComando) {
  // The reply is tested as raw text, without parsing, so an unexpected or malformed one simply
  // counts as not accepted.
  if (fb::ifind(aResposta, kAceita) != std::string::npos) return MontarRetornoEnvioSincrono(aComponente, aResposta);
  return RetornoSemProtocolo(aComando);
}

// ---- the cancellation --------------------------------------------------------------------------------

void TqbkCancelarNFSeMakerPlanet::RegisterParams() {
  saatri::TqbkCancelarNFSeSaatri::RegisterParams();
  Parametros().RegistrarParametro("NumeroControle");
}

std::string TqbkCancelarNFSeMakerPlanet::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  std::string login, senha, numero;
  // Credentials and note number are read outside the wrapper below, so an error in them keeps its
  // own exception type.
  saatri::LerCredenciais(*this, login, senha);
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  const std::string controle = Parametros().GetValue("NumeroControle");
  std::string data;
  LerParametroExtra(extras, "DataCancelamento", false, data);
  return ComoExcecaoNFSe([&] {
    // Today's date is only the default; a DataCancelamento from the Extras is sent as given, with
    // no check of its format.
    if (data.empty()) data = fb::formatDateTime("dd/mm/yyyy", fb::DateTime::now());
    auto texto = [](const std::string& v) { return fb::xml::escapeText(v); };
    std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(),
                              {texto(login), texto(senha), texto(aComponente->GetCNPJ()), texto(controle),
                               texto(numero), texto(data)});
    x = TqbkCustomNFSe::RemoverQuebrasDeLinha(x);
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

void TqbkCancelarNota_ProxyNFSeMakerPlanet::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  saatri::TqbkCancelarNota_ProxyNFSeSaatri::PreencherParametrosCancelamento(aComponente);
  TqbkParams& p = aComponente->ObterComando(RetornaComandoCancelamento())->Parametros();
  // Set after the base has filled its parameters, so these two values are the ones that remain.
  p.SetValue("NumeroNFSe", ObterNumeroNFSe());
  p.SetValue("NumeroControle", ObterNumeroControle());
}

std::string TqbkCancelarNota_ProxyNFSeMakerPlanet::ObterNumeroControle() { return ObterValorChave(1); }

// ---- printing ----------------------------------------------------------------------------------------

std::string TqbkImprimirNFSeMakerPlanet::ObterValorChaveImpressao(int aIndice) {
  // ChaveNota "12_345" splits into "12" (index 0, the note number) and "345" (index 1, the control
  // number). Without an underscore there is no index 1 and the control number raises the
  // exception; parts after the second are ignored.
  const std::vector<std::string> partes = fb::split(Parametros().GetValue("ChaveNota"), '_');
  if (aIndice < 0 || aIndice >= static_cast<int>(partes.size()))
    throw EqbkNFSeException("Erro ao obter valor da chave de impressão de NFSe");
  return partes[static_cast<std::size_t>(aIndice)];
}

std::string TqbkImprimirNFSeMakerPlanet::ObterNumeroControleImpressao() { return ObterValorChaveImpressao(1); }

std::string TqbkImprimirNFSeMakerPlanet::ObterNumeroNFSeImpressao() { return ObterValorChaveImpressao(0); }

std::string TqbkImprimirNFSeMakerPlanet::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string numero = ObterNumeroNFSeImpressao();
  const std::string controle = ObterNumeroControleImpressao();
  return ComoExcecaoNFSe([&] {
    auto texto = [](const std::string& v) { return fb::xml::escapeText(v); };
    // The template takes the control number before the note number, the reverse of their order in
    // the key.
    std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(),
                              {texto(aComponente->GetCNPJ()), texto(controle), texto(numero)});
    x = TqbkCustomNFSe::RemoverQuebrasDeLinha(x);
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

void TqbkObterLinkImpressaoMakerPlanet::InternalExecute(TqbkCustomNFSe* aComponente) {
  // servidor_ must be set before the base runs, because ObterLinkImpressao reads it to find where
  // the link starts.
  servidor_ = fb::trim(LerChaveCidade(aComponente, "LinkImpressao"));
  if (servidor_.empty()) throw EqbkNFSeCheckParams(kMensagemLinkImpressaoCidade);
  TqbkObterLinkImpressao::InternalExecute(aComponente);
}

std::string TqbkObterLinkImpressaoMakerPlanet::RetornaModeloLink() {
  // Matching on the local name finds the element whatever namespace prefix the reply uses.
  return "//*[local-name()=\"WsimpnotaReturn\"]";
}

std::string TqbkObterLinkImpressaoMakerPlanet::RetornaXPathLink() { return "WsimpnotaReturn"; }

std::string TqbkObterLinkImpressaoMakerPlanet::ObterLinkImpressao(const std::string& aXml) {
  std::string link;
  bool xml = false;
  try {
    // Parsed only to learn whether the input is well-formed; the value itself is read from the
    // text by XPath.
    const fb::xml::Document doc = fb::xml::Document::parse(aXml);
    xml = true;
    std::string texto;
    if (LerValorXPath(aXml, RetornaModeloLink(), texto)) link = ExtrairLinkPdfMakerPlanet(texto, servidor_);
  } catch (const std::exception&) {
    // Needed because the XPath reading can also throw, after the flag was already set to true.
    xml = false;
  }
  // Input that is not XML is searched whole. Well-formed XML without the return element does not
  // fall back to this and ends in the exception below.
  if (!xml) link = ExtrairLinkPdfMakerPlanet(aXml, servidor_);
  if (link.empty()) throw EqbkNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
  return link;
}

void TqbkGerarRegisterXmlNFSeMakerPlanet::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(
      "Essa operação não é suportada para esta cidade. Para impressão, utilize o comando auxiliar ImprimirNFSe, após "
      "utilize o ObterLinkImpressaoNfse para extrair o link PDF do XML. Veja o exemplo na documentação.");
}

}  // namespace fb::nfse::makerplanet
