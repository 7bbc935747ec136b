/*
 * Implements the DSF provider: it builds lot, query and cancellation messages from templates,
 * signs them, wraps them in the city's SOAP envelope and reads the replies. The proxy commands
 * take the caller's parameters, store them in the plain commands of the same component and run
 * those, so parameters stay in shared objects between calls and must be set again, even to empty,
 * each time. Signing first puts a digest in the RPS of a lot and then appends one signature block
 * beside the chosen element. Accepted lots leave pointer files keyed by registration, number,
 * series and type, which the printing code later uses to find the original RPS.
 */
#include "fiscal/nfse/providers/qbkDSFCollection.h"

#include <cctype>
#include <filesystem>
#include <exception>
#include <functional>
#include <stdexcept>

#include "common/Encoding.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkHashTexto.h"
#include "fiscal/nfse/qbkAbrasfNotasTomadas.h"
#include "fiscal/nfse/qbkAtualizarArquivosNFSe.h"

namespace fb::nfse::dsf {

namespace {

using fb::xml::Node;

// The DSF test server's lot namespace and the schema files a request may name on it; requests
// keep them, the schema check and the send's reply drop them.
const char* const kNamespaceLote = "http://localhost:8080/WsNFe2/lote";
const char* const kEsquemasLote[] = {"ReqEnvioLoteRPS.xsd",  "ReqConsultaLote.xsd",     "ReqConsultaNotas.xsd",
                                     "ConsultaSeqRps.xsd",   "ReqCancelamentoNFSe.xsd", "ReqConsultaNFSeRPS.xsd"};
const char* const kPrefixoMunicipio = "Problema ao buscar informações da cidades no arquivos Cidades.db: ";
const char* const kCidadeNaoSuportada = "Cidade DSF não suportada";

// The elements of the local name below the node (the node itself included), in document order.
std::vector<Node> descendentes(const Node& aNo, const std::string& aNome) {
  std::vector<Node> r;
  const std::function<void(const Node&)> visitar = [&](const Node& n) {
    // The search goes on below a match, so an element nested in another of the same name is
    // returned as well. Names are compared without prefix and with exact case.
    if (n.localName() == aNome) r.push_back(n);
    for (const Node& f : n.childElements()) visitar(f);
  };
  if (aNo) visitar(aNo);
  return r;
}

// The text of the first element of the local name below the node; empty when there is none.
std::string valorDe(const Node& aNo, const std::string& aNome) {
  const auto nos = descendentes(aNo, aNome);
  return nos.empty() ? std::string() : nos.front().text();
}

// Escapes a value before it enters a template. XML fragments that are already built must not pass
// through here, or their tags would turn into text.
std::string texto(const std::string& aValor) { return fb::engine::EscaparXml(aValor); }

bool verdadeiro(const std::string& aValor) { return fb::iequals(aValor, "true"); }

// A whole text of decimal digits (a sign allowed) as an integer; anything else raises EConvertError
// as a string-to-integer conversion does.
long long inteiro(const std::string& aTexto) {
  const std::string t = fb::trim(aTexto);
  std::size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  // At least one digit is needed after the sign, and at most 18 digits are taken, which keeps
  // std::stoll below from overflowing. Empty text therefore raises instead of counting as zero.
  bool ok = i < t.size() && t.size() - i <= 18;
  for (std::size_t k = i; ok && k < t.size(); ++k) ok = std::isdigit(static_cast<unsigned char>(t[k])) != 0;
  if (!ok) throw fb::engine::EConvertError("'" + aTexto + "' is not a valid integer value");
  return std::stoll(t);
}

// Removes each listed character wherever it occurs: "1.234,56" with ".," becomes "123456".
std::string semCaracteres(std::string aTexto, const std::string& aRemover) {
  for (char c : aRemover) aTexto = fb::replaceAll(aTexto, std::string(1, c), "");
  return aTexto;
}

std::string lerParametro(TqbkCollectionItem& aItem, const std::string& aNome, bool aObrigatorio) {
  std::string v;
  aItem.Parametros().GetValueChecked(aNome, aObrigatorio, v, std::string());
  return v;
}

// Reads an optional entry of Extras; one that is absent gives empty text, which callers take as
// "not informed".
std::string extra(const std::string& aExtras, const char* aNome) {
  std::string v;
  LerParametroExtra(aExtras, aNome, false, v);
  return fb::trim(v);
}

// The template without its line breaks, filled with the values in order.
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  // The breaks are taken out before the values go in, so line breaks inside a value survive.
  // PreencherMensagem works the other way round, filling first.
  return TqbkCustomNFSe::PreencherTemplateArgs(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                               aNome, aValores);
}

// Runs a plain command as the proxies do: straight through its InternalExecute.
std::string executar(TqbkCustomNFSe* aComponente, TqbkCollectionItem* aComando) {
  // The response is read from the command object itself, so it must be taken before the same
  // command runs again.
  aComando->InternalExecute(aComponente);
  return aComando->GetResponse();
}

bool temNo(const std::string& aXml, const std::string& aXPath) {
  // Text that does not parse counts as not having the node. A false answer therefore does not
  // prove that a reply is good; MontarRetornoSincrono also asks for a positive sign for this
  // reason.
  try {
    fb::engine::TqbkXPath doc;
    doc.LoadXML(aXml);
    return doc.SelectNode(aXPath);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// ---- shared steps ------------------------------------------------------------------------------------

std::string AjustarInscricaoMunicipal(const TqbkCustomNFSe* aComponente, const std::string& aCidade,
                                      const std::string& aInscricao) {
  // The width of the registration is set per city in the locais file. With a width of 8, "123"
  // becomes "00000123". A blank or non-numeric setting already fails in inteiro, while an explicit
  // 0 raises the unsupported-city error. Writing and reading pointer files both go through here,
  // so a changed width changes the names being looked for.
  const fb::IniFile* locais = aComponente ? aComponente->GetArquivoLocaisIni() : nullptr;
  const std::string valor = locais ? locais->readString(aCidade, "TamanhoInscricaoMunicipal", "") : std::string();
  const long long largura = inteiro(valor);
  if (largura == 0) throw EqbkNFSeCollectionException(kCidadeNaoSuportada);
  return PreencherTexto(aInscricao, static_cast<int>(largura), '0', true);
}

// Builds the fixed-layout text whose digest becomes the RPS's Assinatura. Field order and widths
// are part of the result: 11 registration, 5 series, 12 number, 8 date as year, month and day, 2
// taxation, the situation as given, 1 withholding flag, 15 net value, 15 deduction, 10 activity
// and 14 customer document. Moving or resizing a field gives another digest.
std::string TextoAssinaturaAdicional(const TqbkParams& aParametros) {
  auto p = [&](const char* aNome) { return aParametros.GetValue(aNome); };
  const fb::DateTime data = XsdDateTimeToDateTime(p("DataEmissaoRPS"));
  const std::string recolhimento = p("TipoRecolhimento");
  // Dropping the separators turns amounts into whole numbers, so both must have the same count of
  // decimals: "100.00" and "10.00" become 10000 and 1000, and the net value 9000 goes out as
  // "000000000009000".
  const std::string servico = semCaracteres(p("ValorServico"), ".,");
  const std::string deducao = semCaracteres(p("ValorDeducao"), ".,");
  const long long liquido = inteiro(servico) - inteiro(deducao);
  return PreencherTexto(p("InscMunPrestador"), 11, '0', true) + PreencherTexto(p("SerieRPS"), 5, ' ', false) +
         PreencherTexto(p("NumeroRPS"), 12, '0', true) +
         PreencherTexto(std::to_string(data.year), 4, '0', true) + PreencherTexto(std::to_string(data.month), 2, '0', true) +
         PreencherTexto(std::to_string(data.day), 2, '0', true) +
         PreencherTexto(p("Tributacao"), 2, ' ', false) + p("SituacaoRPS") +
         ((recolhimento == "A" || recolhimento == "N") ? "N" : "S") +
         PreencherTexto(std::to_string(liquido), 15, '0', true) + PreencherTexto(deducao, 15, '0', true) +
         PreencherTexto(p("CodigoAtividade"), 10, '0', true) +
         PreencherTexto(semCaracteres(p("CPFCNPJTomador"), ".-/"), 14, '0', true);
}

// Refuses an operation in the test environment unless the city's entry enables it. The query and
// cancellation proxies call this before doing any work; the send does not, because it switches to
// the service "testeEnviar" instead.
void VerificarHomologacao(TqbkCustomNFSe* aComponente) {
  if (aComponente->GetAmbiente() == akHomologacao && LerChaveCidade(aComponente, "AmbienteHomologacaoHabilitado").empty())
    throw EqbkNFSeProxyException(kMensagemHomologacao);
}

// ---- the collection ----------------------------------------------------------------------------------

namespace {

// Collects the fixed data of a SOAP command. A list in aParametros names the command's parameters
// in full; without one, TqbkBaseDSFItem::RegisterParams adds CnpjMatriz itself. A command that
// reads CnpjMatriz and brings its own list must therefore include it there.
TqbkDadosSoap dados(const char* aServico, const char* aPrefixo, const char* aTemplate, const char* aXPathId,
                    std::optional<std::vector<std::string>> aParametros) {
  TqbkDadosSoap d;
  d.NomeServico = aServico;
  d.PrefixoArquivoLog = aPrefixo;
  d.NomeArquivoTemplate = aTemplate;
  d.TipoServico = 8;
  d.XPathIdentificador = aXPathId;
  d.Parametros = std::move(aParametros);
  return d;
}

}  // namespace

// "Enviar" and "EnviarLoteRPS" are two aliases of the same class. The asynchronous proxy runs the
// first, while the synchronous proxy runs the second and switches EnvioSincrono on it. The aliases
// are also the keys the proxies look up through ObterComando, so renaming one breaks its callers.
TqbkLinhasColecao LinhasDSF() {
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2DSF>(), false},
      {"CorrigirXml", Comando<TqbkCorrigeXmlDSF>(), false},
      {"AssinarXML", Comando<TqbkAssinarXMLDSF>(), false},
      {"GerarAssinaturaAdicional", Comando<TqbkGerarAssinaturaAdicionalDSF>(), false},
      {"Enviar", Comando<TqbkEnviarDSF>(), false},
      {"EnviarLoteRPS", Comando<TqbkEnviarDSF>(), false},
      {"ConsultaLote", Comando<TqbkConsultarLoteDSF>(), false},
      {"ConsultarNota", Comando<TqbkConsultarNotaDSF>(), false},
      {"ConsultaSequencialRps", Comando<TqbkConsultaSequencialRps>(), false},
      {"Cancelar", Comando<TqbkCancelarDSF>(), false},
      {"ConsultarNFSeRps", Comando<TqbkConsultarNFSeRpsDSF>(), false},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeDSF>(), false},
      {"RetornaChave", Comando<TqbkRetornaChaveAbrasf>(), false},
      {"RetornaCampoComum", Comando<TqbkRetornaCampoComumDSF>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaDSF>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentAbrasf>(), false},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlAbrasf>(), false},
      {"ConsultarNotasTomadas", Comando<TqbkConsultarNotasTomadasAbrasf>(), false},
      {"AtualizarArquivosNFSe", Comando<TqbkAtualizarAquivosNFSe>(), false},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeDSF>(), false},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeDSF>(), false},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeDSF>(), false},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeDSF>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeDSF>(), false},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeDSF>(), false},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSeRps_ProxyNFSeDSF>(), false},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeDSF>(), false},
      {"ConsultarNotasTomadas_ViaProxy", Comando<TqbkConsultarNotasTomadas_ProxyNFSeAbrasf>(), false},
  };
}

void TqbkDSFCollection::RegisterItems() {
  // The general rows are registered first, so that the rows marked as replacements find the alias
  // they replace.
  TqbkNFSeCollection::RegisterItems();
  AdicionarLinhas(LinhasDSF());
}

void TqbkGerarXMLPorTX2DSF::RegisterParams() {
  TqbkGerarXMLPorTX2_Abrasf::RegisterParams();
  Parametros().RegistrarParametro("CnpjMatriz");
}

void TqbkGerarXMLPorTX2DSF::PrepararDatasetParaGeracaoDeXml(TqbkNFSeDataSet& aDataSet) {
  TqbkGerarXMLPorTX2_Abrasf::PrepararDatasetParaGeracaoDeXml(aDataSet);
  const std::string matriz = Parametros().GetValue("CnpjMatriz");
  // The head office takes the sender's place only when it was given; otherwise the sender already
  // in the dataset stays.
  if (!matriz.empty()) {
    aDataSet.Editar();
    aDataSet.Campo("CPFCNPJRemetente")->SetAsString(matriz);
    aDataSet.Salvar();
  }
  fb::engine::TqbkXsdClientDatasetHandler* rps = aDataSet.Parte("RPS");
  for (rps->First(); !rps->Eof(); rps->Next()) {
    fb::engine::TField* assinatura = rps->FieldByName("Assinatura");
    // An Assinatura that already has text is kept, and a blank one gets 40 zeros. When signing,
    // GerarAssinaturasRps overwrites the text of an Assinatura element whatever it holds, but
    // skips an RPS that has no such element.
    if (!fb::trim(assinatura->AsString()).empty()) continue;
    rps->Edit();
    assinatura->SetAsString(std::string(40, '0'));
    rps->Post();
  }
}

// ---- AssinarXML --------------------------------------------------------------------------------------

void TqbkAssinarXMLDSF::RegisterParams() {
  TqbkXMLItem::RegisterParams();
  Parametros().RegistrarParametro("ElementoXML");
  Parametros().RegistrarParametro("IdElementoXML");
  Parametros().RegistrarParametro("CnpjMatriz");
}

// Signs in a fixed order: character treatment, the RPS digests, the signature block, then
// validation of the whole text. The digests change the content of the lot, so they must be in
// place before the signature that covers it.
void TqbkAssinarXMLDSF::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkXMLItem::InternalExecute(aComponente);
  std::string xml = TratarCaracteres(lerParametro(*this, "XML", true), true);
  const std::string elemento = lerParametro(*this, "ElementoXML", true);
  const std::string id = lerParametro(*this, "IdElementoXML", true);
  const std::string matriz = lerParametro(*this, "CnpjMatriz", false);

  // The head office's CNPJ stands in the component's for this signing only.
  struct RestaurarCnpj {
    // The destructor puts the component's own CNPJ back on every way out, exceptions included. The
    // old value is captured before SetCNPJ replaces it.
    TqbkCustomNFSe* componente;
    std::string cnpj;
    ~RestaurarCnpj() { componente->SetCNPJ(cnpj); }
  } restaurar{aComponente, aComponente->GetCNPJ()};
  if (!matriz.empty()) aComponente->SetCNPJ(matriz);

  // Returns the message serialised again with its digests filled in; the text read from the
  // parameter must not be used after this point.
  xml = GerarAssinaturasRps(aComponente, xml);

  // The signature block of the reference "#<id>", appended to the element's parent.
  fb::xml::Document bloco;
  try {
    // The template's reference is filled with "#" and the identifier, so the identifier "lote:1"
    // gives "#lote:1". Line breaks are taken out so that the block adds none to the message.
    bloco = fb::xml::Document::parse(TqbkCustomNFSe::RemoverQuebrasDeLinha(
        TqbkCustomNFSe::PreencherTemplateArgs(aComponente->GetSignatureInfo(), "signature_info.xml", {"#" + id})));
  } catch (const EqbkNFSeSignatureException&) {
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeSignatureException(std::string("Não foi possível carregar o modelo de assinatura: ") + e.what());
  }
  fb::xml::Document doc = fb::xml::Document::parse(xml);
  // The attribute that carries the identifier comes from the web service configuration, and its
  // name and value must both match exactly. The first match in document order is signed.
  const std::string idTag = aComponente->GetConfiguracoesWebService().IdTag;
  Node alvo;
  for (const Node& n : descendentes(doc.root(), elemento))
    if (n.attribute(idTag) == id) {
      alvo = n;
      break;
    }
  // The block goes beside the signed element, as the last child of its parent. A document root has
  // no parent element, so it cannot be signed here and raises like an element that was not found.
  if (!alvo || !alvo.parent() || alvo.parent().type() != fb::xml::NodeType::Element)
    throw EqbkNFSeSignatureException(
        fb::formatMessage("Não foi possível encontrar o elemento \"%s\" com %s \"%s\" para assinar", elemento, idTag, id));
  alvo.parent().appendChild(bloco.root());
  std::string assinado = doc.toString();
  // Runs on the complete text before it becomes the response, so an error raised here leaves no
  // newly signed message for the caller to pick up.
  aComponente->ValidarAssinatura(assinado);
  SetResponse(assinado);
}

// Fills the Assinatura of each RPS by running GerarAssinaturaAdicional once per RPS. Messages
// without an RPS, such as queries and cancellations, pass through the loop untouched and are only
// serialised again.
std::string TqbkAssinarXMLDSF::GerarAssinaturasRps(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  fb::xml::Document doc = fb::xml::Document::parse(aXml);
  TqbkCollectionItem* adicional = aComponente->ObterComando("GerarAssinaturaAdicional");
  for (Node rps : descendentes(doc.root(), "RPS")) {
    auto assinaturas = descendentes(rps, "Assinatura");
    // An RPS without an Assinatura element is left alone; the element is not created.
    if (assinaturas.empty()) continue;
    double servico = 0, deducao = 0;
    // The amounts are summed from the RPS's own lines, with the first ValorTotal of each Item and
    // the first ValorDeduzir of each Deducao. Items of 100 and 50 with a deduction of 20 give a
    // service value of 150 and a deduction of 20, from which the signed text takes the net 130.
    for (const Node& item : descendentes(rps, "Item"))
      if (const auto v = descendentes(item, "ValorTotal"); !v.empty()) servico += TextoParaValor(v.front().text());
    for (const Node& d : descendentes(rps, "Deducao"))
      if (const auto v = descendentes(d, "ValorDeduzir"); !v.empty()) deducao += TextoParaValor(v.front().text());
    TqbkParams& p = adicional->Parametros();
    // All eleven parameters are set for each RPS because the command object is shared. One left
    // out would carry the previous RPS's value into this digest. An element that is absent goes as
    // empty text.
    p.SetValue("InscMunPrestador", valorDe(rps, "InscricaoMunicipalPrestador"));
    p.SetValue("SerieRPS", valorDe(rps, "SerieRPS"));
    p.SetValue("NumeroRPS", valorDe(rps, "NumeroRPS"));
    p.SetValue("DataEmissaoRPS", valorDe(rps, "DataEmissaoRPS"));
    p.SetValue("Tributacao", valorDe(rps, "Tributacao"));
    p.SetValue("SituacaoRPS", valorDe(rps, "SituacaoRPS"));
    p.SetValue("TipoRecolhimento", valorDe(rps, "TipoRecolhimento"));
    p.SetValue("ValorServico", ValorParaTexto(servico));
    p.SetValue("ValorDeducao", ValorParaTexto(deducao));
    p.SetValue("CodigoAtividade", valorDe(rps, "CodigoAtividade"));
    p.SetValue("CPFCNPJTomador", valorDe(rps, "CPFCNPJTomador"));
    const std::string digest = aComponente->ExecutarComando("GerarAssinaturaAdicional");
    // An empty digest would go out as the RPS's signature: nothing is sent without one.
    if (digest.empty())
      throw CreateFmt<EqbkNFSeSignatureException>("Não foi possível calcular a assinatura do RPS %s",
                                                  valorDe(rps, "NumeroRPS"));
    // Only the first Assinatura found under the RPS receives the digest.
    assinaturas.front().setText(digest);
  }
  return TratarCaracteres(doc.toString(), aComponente->GetRemoverAcentos());
}

// ---- GerarAssinaturaAdicional ------------------------------------------------------------------------

void TqbkGerarAssinaturaAdicionalDSF::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  for (const char* nome : {"InscMunPrestador", "SerieRPS", "NumeroRPS", "DataEmissaoRPS", "Tributacao", "SituacaoRPS",
                           "TipoRecolhimento", "ValorServico", "ValorDeducao", "CodigoAtividade", "CPFCNPJTomador"})
    Parametros().RegistrarParametro(nome);
}

void TqbkGerarAssinaturaAdicionalDSF::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string hash;
  // The result of the call is not tested. If hash stays empty the response is empty too, and
  // GerarAssinaturasRps raises on it.
  CalcularHashTexto(TextoAssinaturaAdicional(Parametros()), true, hash);
  SetResponse(hash);
}

// ---- the SOAP base -----------------------------------------------------------------------------------

void TqbkBaseDSFItem::RegisterParams() {
  TqbkSOAPItem::RegisterParams();
  // Commands that declare a parameter list get exactly that list; only those without one receive
  // CnpjMatriz here.
  if (!GetDados().Parametros) Parametros().RegistrarParametro("CnpjMatriz");
}

// Works on a copy: the schema location that names the local server is cut out, whatever its case,
// just for the check, and the message that is sent keeps it. The base check then runs on the
// shortened text.
void TqbkBaseDSFItem::ValidarEsquema(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  std::string xml = aXml;
  for (const char* esquema : kEsquemasLote) {
    const std::string atributo = std::string("xsi:schemaLocation=\"") + kNamespaceLote + " http://localhost:8080/WsNFe2/xsd/" +
                                 esquema + "\"";
    xml = SubstituirSemCaixa(xml, atributo, "");
  }
  TqbkSOAPItem::ValidarEsquema(aComponente, xml);
}

// Wraps a message in one of two envelopes. The synchronous send carries the XML as it is in its
// own template; the other operations carry it escaped inside an element named after the service.
// The city's namespace is required for both, and a city without one raises before anything is
// sent.
std::string TqbkBaseDSFItem::MontarEnvelope(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                            const std::string& aOperacao) {
  const std::string escapado = TqbkCustomNFSe::EscaparXml(aXml);
  const std::string ns = LerChaveCidade(aComponente, "NameSpaceCidade");
  if (ns.empty()) throw EqbkNFSeLocaisIniException("NameSpaceCidade não encontrado no arquivo nfseLocais.ini.");
  // Exists is asked first because only the send command registers EnvioSincrono. The other callers
  // pass operation names that differ from "enviar", so they take the escaped form.
  if (aOperacao == "enviar" && Parametros().Exists("EnvioSincrono") && verdadeiro(Parametros().GetValue("EnvioSincrono")))
    return preencher(aComponente, "envelopeSincrono_soap.xml", {texto(ns), aXml});
  const std::string servico = RetornaNomeServico();
  // The service name fills two places of the template, and the message stands between them in
  // escaped form.
  return preencher(aComponente, "envelope_soap.xml", {texto(ns), servico, escapado, servico});
}

// Looks up one field of a municipality by another. A blank key, a blank result and a failed lookup
// all leave as EqbkNFSeException with the same opening text.
void TqbkBaseDSFItem::ObterInformacaoMunicipio(TqbkCustomNFSe*, const std::string& aCampoChave, std::string& aValor,
                                               const std::string& aCampoResultado, const std::string& aChave) {
  try {
    const std::string naoEncontrada =
        "Informação do município não encontrada: " + aCampoChave + "; Valor buscado: " + aChave;
    // Raised inside the try on purpose, so that this message gets the common prefix in the catch
    // below.
    if (aChave.empty()) throw EqbkNFSeException(naoEncontrada);
    aValor = fb::engine::ObterInformacaoMunicipio(aCampoChave, aChave, aCampoResultado);
    // A municipality without the code is one the provider cannot name.
    if (fb::trim(aValor).empty()) throw EqbkNFSeException(naoEncontrada);
  } catch (const std::exception& e) {
    const std::string mensagem = e.what();
    // The prefix is added only when it is not there yet, so an error that already carries it does
    // not show it twice.
    throw EqbkNFSeException(fb::startsWith(mensagem, kPrefixoMunicipio) ? mensagem : kPrefixoMunicipio + mensagem);
  }
}

// Turns the component's IBGE code into the SIAFI code the provider's messages use for the city. A
// city without one raises, so a message is not built with an empty code.
std::string TqbkBaseDSFItem::CodigoSIAFI(TqbkCustomNFSe* aComponente) {
  std::string siafi;
  ObterInformacaoMunicipio(aComponente, "CodIBGE", siafi, "CodSIAFI", aComponente->ObterCodigoIBGE());
  return siafi;
}

// Fills a template with escaped values and records the result as the sent XML. Values go in by
// position, so their order must follow the template's. With aRemoverQuebras the breaks go after
// filling, including those inside values; the signed messages ask for this, since taking breaks
// out after signing would alter signed content.
std::string TqbkBaseDSFItem::PreencherMensagem(TqbkCustomNFSe* aComponente, const std::string& aTemplate,
                                               const std::vector<std::string>& aValores, bool aRemoverQuebras) {
  std::vector<std::string> valores;
  for (const auto& v : aValores) valores.push_back(texto(v));
  std::string x = TqbkCustomNFSe::PreencherTemplateArgs(aComponente->LoadTemplate(aTemplate), aTemplate, valores);
  if (aRemoverQuebras) x = TqbkCustomNFSe::RemoverQuebrasDeLinha(x);
  SetXmlEnvio(x);
  // The stored text is returned, not the local one, so that what is signed and wrapped is what the
  // command keeps as its sent XML.
  return GetXmlEnvio();
}

// Passes a message to the shared AssinarXML command. The element and identifier given must match
// what the template wrote, otherwise the signer raises. CnpjMatriz is set even when empty, so the
// head office of an earlier call does not remain in the command.
std::string TqbkBaseDSFItem::AssinarMensagem(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                             const std::string& aElemento, const std::string& aId,
                                             const std::string& aCnpjMatriz) {
  TqbkCollectionItem* assinar = aComponente->ObterComando("AssinarXML");
  assinar->Parametros().SetValue("XML", aXml);
  assinar->Parametros().SetValue("ElementoXML", aElemento);
  assinar->Parametros().SetValue("IdElementoXML", aId);
  assinar->Parametros().SetValue("CnpjMatriz", aCnpjMatriz);
  return aComponente->ExecutarComando("AssinarXML");
}

// ---- Enviar and EnviarLoteRPS ------------------------------------------------------------------------

TqbkEnviarDSF::TqbkEnviarDSF()
    : TqbkBaseDSFItem(dados("enviar", "enviar_lote_rps_", "", "//*[local-name()=\"NumeroRPS\"]", std::nullopt)) {}

void TqbkEnviarDSF::RegisterParams() {
  TqbkBaseDSFItem::RegisterParams();
  Parametros().RegistrarParametro("EnvioSincrono");
}

// In the test environment, a city whose entry does not enable that environment is reached through
// "testeEnviar". In other cases, or before a component is attached, the name is "enviar".
std::string TqbkEnviarDSF::RetornaNomeServico() {
  const TqbkCustomNFSe* c = Componente();
  if (c && c->GetAmbiente() == akHomologacao && LerChaveCidade(c, "AmbienteHomologacaoHabilitado").empty())
    return "testeEnviar";
  return "enviar";
}

// The schema check sees the message as the caller gave it, before the line breaks are treated. The
// count of RPS is checked last, and only for a synchronous send, so an invalid lot stops before
// the envelope is built.
std::string TqbkEnviarDSF::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  SetXmlEnvio(lerParametro(*this, "XML", false));
  std::string xml = GetXmlEnvio();
  ValidarEsquema(aComponente, xml);
  TratarQuebrasDeLinha(aComponente, xml);
  if (verdadeiro(Parametros().GetValue("EnvioSincrono"))) ValidarEnvioSincrono(xml);
  std::string requisicao = MontarEnvelope(aComponente, xml, "enviar");
  // Runs again on the finished request, where the asynchronous form holds the message escaped and
  // not as markup.
  TratarQuebrasDeLinha(aComponente, requisicao);
  return requisicao;
}

// A synchronous send needs exactly one RPS. Only direct children of Lote count, so an RPS element
// deeper in the message is not taken for one: a Lote with two RPS children gives a count of 2 and
// is refused, and one with none is reported as an invalid list.
void TqbkEnviarDSF::ValidarEnvioSincrono(const std::string& aXml) {
  // A message that does not parse is told by its parse error, not taken for a lot without RPS.
  fb::engine::TqbkXPath doc;
  try {
    doc.LoadXML(ExtrairCData(aXml));
  } catch (const EqbkNFSeException&) {
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeException(e.what());
  }
  std::size_t rps = 0;
  for (const Node& lote : descendentes(doc.Document().root(), "Lote"))
    for (const Node& f : lote.childElements())
      if (f.localName() == "RPS") ++rps;
  if (rps == 0)
    throw EqbkNFSeException(
        "Parâmetro aListaRps contém XML inválido (XML deve estar de acordo com o campo ListaRps do tipo complexo "
        "tcLoteRps)");
  if (rps > 1) throw std::runtime_error("Envio de lote síncrono com mais de 1 Rps não disponivel para este padrão");
}

void TqbkEnviarDSF::ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  // Kept before the send because the pointer keys are built afterwards and need the city the lot
  // was sent for.
  cidadeEnvio_ = aComponente->GetCidade();
  TqbkSOAPItem::ExecutarEnvio(aComponente, aRequisicao);
  // The city has answered and the logs hold the lot: raising now would have an accepted lot sent
  // again, so a failure of the pointer files is recorded, not raised.
  try {
    GerarPonteirosRps(aRequisicao, ExtrairCData(GetResponse()));
  } catch (const std::exception& e) {
    // The exception object is built but not thrown, so the caller still gets the city's reply as a
    // successful send.
    EqbkNFSeXmlInvalidoServico registro(e.what());
  }
}

// Writes one pointer file per RPS, each leading to the log of this send. It does so only when the
// reply has Sucesso "true" and a non-empty lot number under the same parent; a refused lot leaves
// no pointers and raises nothing.
void TqbkEnviarDSF::GerarPonteirosRps(const std::string& aRequisicao, const std::string& aResposta) {
  std::string resposta = aResposta;
  // Only the first occurrence followed by a space is cut, which is how the namespace stands at the
  // start of a schema location pair. A plain namespace declaration ends in a quote and is not
  // touched.
  if (const auto p = resposta.find(std::string(kNamespaceLote) + " "); p != std::string::npos)
    resposta.erase(p, std::string(kNamespaceLote).size() + 1);
  std::string lote;
  if (!LerValorXPath(resposta, "//*[local-name()=\"Sucesso\" and text()=\"true\"]/..//*[local-name()=\"NumeroLote\"]",
                     lote) ||
      lote.empty())
    return;
  std::vector<std::string> chaves;
  // The RPS are read from the message inside the request when they can be located there; otherwise
  // the request itself is parsed.
  ObterChavesRps(ExtrairCData(TextoXPathEnvio(aRequisicao, "//*[local-name()=\"RPS\"]").empty()
                                  ? aRequisicao
                                  : ConteudoMensagem(aRequisicao, "//*[local-name()=\"RPS\"]")),
                 chaves);
  GerarArquivosPonteiro(GetArquivoLogEnvio(), chaves);
}

void TqbkEnviarDSF::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  aChaves = ChavesPonteiroRps(Componente(), cidadeEnvio_, aXml);
}

// Builds the keys that LerArquivoPonteiroDSF later rebuilds to find a file, so both must keep the
// order registration, number, series, type. One RPS without one of the four elements raises for
// the whole lot, so no key of it is returned; an element that is present but empty is accepted.
std::vector<std::string> ChavesPonteiroRps(const TqbkCustomNFSe* aComponente, const std::string& aCidade,
                                           const std::string& aXml) {
  std::vector<std::string> chaves;
  const fb::xml::Document doc = fb::xml::Document::parse(aXml);
  for (const Node& rps : descendentes(doc.root(), "RPS")) {
    std::vector<std::string> partes;
    for (const char* campo : {"InscricaoMunicipalPrestador", "NumeroRPS", "SerieRPS", "TipoRPS"}) {
      const auto nos = descendentes(rps, campo);
      if (nos.empty())
        throw CreateFmt<EqbkNFSeException>(
            "Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"", campo);
      partes.push_back(nos.front().text());
    }
    long long im = 0;
    try {
      // Going through a number drops leading zeros, so differently filled forms give one key:
      // "00123" becomes 123 and, with a city width of 8, "00000123". Text that is not a number
      // counts as 0.
      im = inteiro(partes[0]);
    } catch (const std::exception&) {
      im = 0;
    }
    const std::string inscricao = AjustarInscricaoMunicipal(aComponente, aCidade, std::to_string(im));
    chaves.push_back(fb::engine::ChavePonteiro({{inscricao}, {partes[1]}, {partes[2]}, {partes[3]}}));
  }
  return chaves;
}

// ---- the queries and the cancellation ----------------------------------------------------------------

TqbkConsultarLoteDSF::TqbkConsultarLoteDSF()
    : TqbkBaseDSFItem(dados("consultarLote", "consultar_lote_rps_", "consultarLoteRequest.xml",
                            "//*[local-name()=\"NumeroLote\"]", std::vector<std::string>{"NumeroLote", "CnpjMatriz"})) {}

std::string TqbkConsultarLoteDSF::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string lote = lerParametro(*this, "NumeroLote", false);
  const std::string matriz = lerParametro(*this, "CnpjMatriz", false);
  const std::string siafi = CodigoSIAFI(aComponente);
  // Uses the head office's CNPJ when one is given, else the component's. This query is not signed,
  // so the template's line breaks can stay.
  const std::string x = PreencherMensagem(aComponente, RetornaNomeArquivoTemplate(),
                                          {siafi, matriz.empty() ? aComponente->GetCNPJ() : matriz, lote}, false);
  return MontarEnvelope(aComponente, x, "ConsultarLote");
}

std::string TqbkConsultarLoteDSF::TratarRespostaServidor(TqbkCustomNFSe*, const std::string& aResposta) {
  // After unescaping, the inner document's XML declaration stands in the middle of the reply,
  // where XML does not allow one, so it is taken out. Only this spelling, with a space before the
  // closing mark, is matched.
  return SubstituirSemCaixa(TqbkCustomNFSe::DesescaparXml(aResposta), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>", "");
}

TqbkConsultarNotaDSF::TqbkConsultarNotaDSF()
    : TqbkBaseDSFItem(dados("consultarNota", "consultar_nota_", "consultarNotaRequest.xml", "",
                            std::vector<std::string>{"dtInicio", "dtFim", "NotaInicial", "CnpjMatriz"})) {}

std::string TqbkConsultarNotaDSF::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string inicio = lerParametro(*this, "dtInicio", true);
  const std::string fim = lerParametro(*this, "dtFim", true);
  const std::string nota = Parametros().GetValue("NotaInicial");
  const std::string matriz = lerParametro(*this, "CnpjMatriz", false);
  const std::string siafi = CodigoSIAFI(aComponente);
  // The registration goes without its mask, as in the other queries.
  const std::string im = fb::engine::RemoveMaskChars(aComponente->GetInscricaoMunicipal());
  std::string x = PreencherMensagem(aComponente, RetornaNomeArquivoTemplate(),
                                    {siafi, aComponente->GetCNPJ(), im, inicio, fim, nota}, true);
  // The filled template must hold a Cabecalho with the identifier "Consulta:notas", since the
  // signer looks for exactly that pair. An edit to either side needs the same edit on the other.
  x = AssinarMensagem(aComponente, x, "Cabecalho", "Consulta:notas", matriz);
  return MontarEnvelope(aComponente, x, "ConsultarNFSe");
}

TqbkConsultaSequencialRps::TqbkConsultaSequencialRps()
    : TqbkBaseDSFItem(dados("consultarSequencialRps", "consultar_sequencial_rps_", "consultaSeqRps.xml", "",
                            std::vector<std::string>{"SeriePrestacao"})) {}

std::string TqbkConsultaSequencialRps::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string serie = lerParametro(*this, "SeriePrestacao", true);
  const std::string siafi = CodigoSIAFI(aComponente);
  const std::string im = fb::engine::RemoveMaskChars(aComponente->GetInscricaoMunicipal());
  // This query goes unsigned and takes its values in the template's order: city, registration,
  // CNPJ and series.
  const std::string x =
      PreencherMensagem(aComponente, RetornaNomeArquivoTemplate(), {siafi, im, aComponente->GetCNPJ(), serie}, false);
  return MontarEnvelope(aComponente, x, "ConsultaSequencial");
}

TqbkCancelarDSF::TqbkCancelarDSF()
    : TqbkBaseDSFItem(dados("cancelar", "cancelar_nfse_", "cancelamentoNFSe.xml", "//*[local-name()=\"NumeroNota\"]",
                            std::vector<std::string>{"Extras", "IdLote", "NumeroNota", "CodigoVerificacaoNota"})) {}

// Builds and signs a cancellation for one note. The lot and note numbers are required, while the
// verification code, reason and head office come from Extras and have defaults.
std::string TqbkCancelarDSF::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  const std::string lote = lerParametro(*this, "IdLote", true);
  const std::string nota = lerParametro(*this, "NumeroNota", true);
  std::string codigo = extra(extras, "CodigoVerificacao");
  std::string motivo = extra(extras, "MotivoCancelamento");
  const std::string matriz = extra(extras, "CnpjMatriz");
  if (codigo.empty()) codigo = "CANCELARNOTA";
  // The limit is in characters: an accented letter is one, whatever its bytes.
  if (motivo.empty() || fb::utf8Length(motivo) > 80) motivo = "CANCELAMENTO";
  std::string im = aComponente->GetInscricaoMunicipal();
  if (im.size() < 6) im = PreencherTexto(im, 6, '0', true);
  im = fb::engine::RemoveMaskChars(im);
  const std::string siafi = CodigoSIAFI(aComponente);
  std::string x = PreencherMensagem(
      aComponente, RetornaNomeArquivoTemplate(),
      {siafi, matriz.empty() ? aComponente->GetCNPJ() : matriz, lote, "nota:" + nota, im, nota, codigo, motivo}, true);
  // The lot identifier goes both into the template and to the signer, which finds the Lote element
  // by it.
  x = AssinarMensagem(aComponente, x, "Lote", lote, matriz);
  return MontarEnvelope(aComponente, x, "Cancelar");
}

TqbkConsultarNFSeRpsDSF::TqbkConsultarNFSeRpsDSF()
    : TqbkBaseDSFItem(dados("consultarNFSeRps", "consultar_nfse_rps_", "consultaNFSeRPS.xml", "",
                            std::vector<std::string>{"IdLote", "NumeroNota", "CodigoVerificacaoNota", "NumeroRps",
                                                     "SeriePrestacao", "CnpjMatriz"})) {}

// Builds one query from up to two optional parts, by note and by RPS. Each part comes from its own
// template and is added only when its number was given. The proxies fill one number and blank the
// other.
std::string TqbkConsultarNFSeRpsDSF::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string matriz = lerParametro(*this, "CnpjMatriz", false);
  const std::string lote = lerParametro(*this, "IdLote", true);
  const std::string nota = Parametros().GetValue("NumeroNota");
  const std::string codigo = Parametros().GetValue("CodigoVerificacaoNota");
  const std::string rps = Parametros().GetValue("NumeroRps");
  const std::string serie = Parametros().GetValue("SeriePrestacao");
  const std::string siafi = CodigoSIAFI(aComponente);
  // Unlike the other queries, the registration is brought to the city's width after the mask is
  // removed, so a city without a configured width fails here.
  const std::string inscricao = AjustarInscricaoMunicipal(aComponente, aComponente->GetCidade(),
                                                          fb::engine::RemoveMaskChars(aComponente->GetInscricaoMunicipal()));
  // Escapes the values of a part and returns it as ready XML on one line.
  auto parte = [&](const char* aTemplate, const std::vector<std::string>& aValores) {
    std::vector<std::string> valores;
    for (const auto& v : aValores) valores.push_back(texto(v));
    return TqbkCustomNFSe::RemoverQuebrasDeLinha(
        TqbkCustomNFSe::PreencherTemplateArgs(aComponente->LoadTemplate(aTemplate), aTemplate, valores));
  };
  const std::string partNota = nota.empty() ? std::string() : parte("notaConsulta.xml", {"nota:" + nota, inscricao, nota, codigo});
  const std::string partRps = rps.empty() ? std::string() : parte("rpsConsulta.xml", {"rps:" + rps, inscricao, rps, serie});
  // The single values are escaped here, but the two parts go in as they are: they are markup
  // already and their values were escaped when they were built.
  std::string x = TqbkCustomNFSe::PreencherTemplateArgs(
      aComponente->LoadTemplate(RetornaNomeArquivoTemplate()), RetornaNomeArquivoTemplate(),
      {texto(siafi), texto(matriz.empty() ? aComponente->GetCNPJ() : matriz), texto(lote), partNota, partRps});
  // A query by note or by RPS only: the other list would go empty, which the city refuses.
  x = TqbkCustomNFSe::RemoverQuebrasDeLinha(x);
  // Works only after the line breaks are gone, because the opening and closing tags must touch to
  // match. It also comes before signing, so the signature covers the message without the empty
  // lists.
  for (const char* vazio : {"<NotaConsulta></NotaConsulta>", "<RPSConsulta></RPSConsulta>"}) x = fb::replaceAll(x, vazio, "");
  SetXmlEnvio(x);
  x = AssinarMensagem(aComponente, GetXmlEnvio(), "Lote", lote, matriz);
  return MontarEnvelope(aComponente, x, "ConsultarNFSeRps");
}

// Names the logs after what was asked: RPS 15 of series 99 gives "15-99", and a query by note
// gives the note's number.
std::string TqbkConsultarNFSeRpsDSF::ObterIdentificadorEnvio(const std::string& aXml) {
  const std::string rps = TextoXPathEnvio(aXml, "//*[local-name()=\"NumeroRPS\"]");
  if (!rps.empty()) return rps + "-" + TextoXPathEnvio(aXml, "//*[local-name()=\"SeriePrestacao\"]");
  return TextoXPathEnvio(aXml, "//*[local-name()=\"NumeroNota\"]");
}

// Repairs the reply's text before it is parsed. A stray "<" before the closing tag of
// RazaoSocialTomador is dropped, in both the escaped and the plain form, and entity names in
// capitals are lowered because XML distinguishes case and defines only "&lt;" and "&gt;".
std::string TqbkConsultarNFSeRpsDSF::TratarRespostaServidor(TqbkCustomNFSe*, const std::string& aResposta) {
  std::string r = fb::replaceAll(aResposta, "&lt;&lt;/RazaoSocialTomador&gt;", "&lt;/RazaoSocialTomador&gt;");
  r = fb::replaceAll(r, "<</RazaoSocialTomador>", "</RazaoSocialTomador>");
  r = fb::replaceAll(r, "&amp;GT;", "&amp;gt;");
  return fb::replaceAll(r, "&amp;LT;", "&amp;lt;");
}

// ---- GerarRegisterXml --------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeDSF::ComandoNodeRps() { return "//*[local-name()=\"RPS\"]"; }
std::string TqbkGerarRegisterXmlNFSeDSF::ComandoNodeNfse() { return "//*[local-name()=\"Nota\"]"; }
// The position is filled in later. XPath counts it from 1 among the notes of one parent, not over
// the whole document.
std::string TqbkGerarRegisterXmlNFSeDSF::ComandoNodeNfsePorIndice() { return ComandoNodeNfse() + "[%d]"; }
std::string TqbkGerarRegisterXmlNFSeDSF::ComandoSelecaoRpsChave() { return ComandoNodeRps(); }
std::string TqbkGerarRegisterXmlNFSeDSF::ComandoNodeRetornoConsultaLote() {
  return "//*[local-name()=\"RetornoConsultaLote\"]";
}
std::string TqbkGerarRegisterXmlNFSeDSF::ComandoNodeRetornoEnvioLote() {
  return "//*[local-name()=\"RetornoEnvioLoteRPS\"]";
}
std::string TqbkGerarRegisterXmlNFSeDSF::NormalizarInfNfse(const std::string& aXml) { return aXml; }

// Counts the notes to print. Only when there is none, and the city's entry has ImpressaoDinamica
// "1", are the lot reply roots counted instead, first the query's and then the send's. A count of
// zero raises, so callers do not receive it.
int TqbkGerarRegisterXmlNFSeDSF::ContarNfse(fb::engine::TqbkXPath& aSelecao) {
  int n = aSelecao.SelectNodes(ComandoNodeNfse()) ? static_cast<int>(aSelecao.GetNodeList().size()) : 0;
  if (n == 0 && Componente() && LerChaveCidade(Componente(), "ImpressaoDinamica") == "1") {
    for (const std::string& xpath : {ComandoNodeRetornoConsultaLote(), ComandoNodeRetornoEnvioLote()}) {
      n = aSelecao.SelectNodes(xpath) ? static_cast<int>(aSelecao.GetNodeList().size()) : 0;
      if (n > 0) break;
    }
  }
  if (n == 0) throw EqbkNFSeImpressaoException("Não foi possível encontrar NFSe na consulta");
  return n;
}

// Tries the same three sources as the count, in the same order: a Nota, then the root of a lot
// query, then the root of a send reply. The first found is added without namespaces inside an Nfse
// element, and the rest are ignored.
void TqbkGerarRegisterXmlNFSeDSF::ObterNfsePorIndice(fb::engine::TqbkXPath& aSelecao, int aIndice) {
  for (const std::string& xpath :
       {ComandoNodeNfsePorIndice(), ComandoNodeRetornoConsultaLote() + "[%d]", ComandoNodeRetornoEnvioLote() + "[%d]"}) {
    if (!aSelecao.SelectNode(fb::formatMessage(xpath, aIndice))) continue;
    AdicionarTexto("<Nfse>" + ElementoSemNamespaces(aSelecao.GetNode()) + "</Nfse>");
    return;
  }
  throw CreateFmt<EqbkNFSeImpressaoException>("Não foi possível encontrar a NFSe nº %d na consulta", aIndice);
}

// Reads one key field of a note from the first source that has it. In a send reply the field is
// looked for only inside ChaveRPS, so a field of the same name elsewhere in that reply is not
// picked up.
std::string TqbkGerarRegisterXmlNFSeDSF::ObterValorChaveNota(fb::engine::TqbkXPath& aSelecao, const std::string& aCampo,
                                                             int aIndice) {
  for (const std::string& xpath :
       {ComandoNodeNfse() + "[%d]//*[local-name()=\"%s\"]", ComandoNodeRetornoConsultaLote() + "[%d]//*[local-name()=\"%s\"]",
        ComandoNodeRetornoEnvioLote() +
            "[%d]//*[local-name()=\"ChavesNFSeRPS\"]//*[local-name()=\"ChaveNFSeRPS\"]//*[local-name()=\"ChaveRPS\"]"
            "//*[local-name()=\"%s\"]"})
    if (aSelecao.SelectNode(fb::formatMessage(xpath, aIndice, aCampo))) return aSelecao.GetNode().text();
  throw CreateFmt<EqbkNFSeImpressaoException>("Não foi possível encontrar o nó \"%s\" na NFSe", aCampo);
}

void TqbkGerarRegisterXmlNFSeDSF::ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao,
                                               int aIndice, const std::string& aRpsLogEnvio) {
  // A lot reply names the registration InscricaoPrestador and a note names it
  // InscricaoMunicipalPrestador, so the kind of reply decides which field to read.
  const bool lote = aSelecao.SelectNode(ComandoNodeRetornoEnvioLote()) || aSelecao.SelectNode(ComandoNodeRetornoConsultaLote());
  const std::string inscricao =
      ObterValorChaveNota(aSelecao, lote ? "InscricaoPrestador" : "InscricaoMunicipalPrestador", aIndice);
  const std::string numero = ObterValorChaveNota(aSelecao, "NumeroRPS", aIndice);
  const std::string serie = ObterValorChaveNota(aSelecao, "SerieRPS", aIndice);
  // The type is fixed as "RPS" here. It becomes part of the pointer key and must also equal the
  // TipoRPS in the log for a match.
  const std::string rps = ObterRpsDaNota(aComponente, inscricao, numero, serie, "RPS", aRpsLogEnvio);
  // When no RPS is found nothing is added and nothing raises; the note then goes on without its
  // RPS.
  if (!rps.empty()) AdicionarTexto(SubstituirQuebrasDeLinha(aComponente, ObterElementoRaiz(RemoverNamespaces(rps))));
}

// Compares number and type only, both trimmed, and reads them from direct children of the RPS. An
// RPS that lacks either one does not match.
bool TqbkGerarRegisterXmlNFSeDSF::CompararChaveRps(const fb::xml::Node& aNo, const std::string&, const std::string& aNumero,
                                                   const std::string&, const std::string& aTipo) {
  const Node numero = aNo.childElement("NumeroRPS");
  const Node tipo = aNo.childElement("TipoRPS");
  return numero && tipo && fb::trim(numero.text()) == aNumero && fb::trim(tipo.text()) == aTipo;
}

// Takes the RPS from the log text when the caller supplies it. Otherwise the pointer file leads to
// the log, and the absence of a pointer gives empty text. Once a log is at hand, not finding the
// RPS in it is an error, and other failures are turned into the printing exception.
std::string TqbkGerarRegisterXmlNFSeDSF::ObterRpsDaNota(TqbkCustomNFSe* aComponente, const std::string& aInscricao,
                                                        const std::string& aNumero, const std::string& aSerie,
                                                        const std::string& aTipo, const std::string& aRpsLogEnvio) {
  try {
    if (!aRpsLogEnvio.empty()) return SelecionarRpsDoLog(aComponente, aRpsLogEnvio, aInscricao, aNumero, aTipo);
    const std::string arquivo = LerArquivoPonteiroDSF(aComponente, aNumero, aInscricao, aTipo, aSerie);
    if (arquivo.empty()) return {};
    return SelecionarRpsDoLog(aComponente, fb::readFile(arquivo), aInscricao, aNumero, aTipo);
  } catch (const EqbkNFSeImpressaoException&) {
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeImpressaoException(e.what());
  }
}

std::string TqbkGerarRegisterXmlNFSeDSF::LerArquivoPonteiroDSF(TqbkCustomNFSe* aComponente, const std::string& aNumero,
                                                               const std::string& aInscricao, const std::string& aTipo,
                                                               const std::string& aSerie) {
  const std::string pasta = TqbkCustomNFSe::DiretorioXmlImpressaoAtual();
  long long im = 0;
  try {
    im = inteiro(aInscricao);
  } catch (const std::exception&) {
    im = 0;
  }
  // Two forms of the registration are tried, the one at the city's width and then the plain
  // number. For "123" and a width of 8 these are "00000123" and "123". The first existing file
  // wins, and its content is the path of the log.
  for (const std::string& inscricao :
       {AjustarInscricaoMunicipal(aComponente, aComponente->GetCidade(), aInscricao), std::to_string(im)}) {
    // A part outside the key characters names no file (ArquivoPonteiro gives none).
    const std::string arquivo = fb::engine::ArquivoPonteiro(pasta, {{inscricao}, {aNumero}, {aSerie}, {aTipo}});
    // The error code form keeps a path that cannot be read from raising; it counts as no file.
    std::error_code ec;
    if (!arquivo.empty() && std::filesystem::is_regular_file(arquivo, ec)) return fb::trim(fb::readFile(arquivo));
  }
  return {};
}

std::string TqbkGerarRegisterXmlNFSeDSF::SelecionarRpsDoLog(TqbkCustomNFSe* aComponente, const std::string& aLog,
                                                            const std::string& aInscricao, const std::string& aNumero,
                                                            const std::string& aTipo) {
  // The log holds a whole request, so the message with the RPS is taken out of its envelope before
  // parsing.
  const fb::xml::Document doc = fb::xml::Document::parse(ExtrairCData(TqbkSOAPItem::ConteudoMensagem(aLog, ComandoNodeRps())));
  AjustarInscricaoMunicipal(aComponente, aComponente->GetCidade(), aInscricao);
  for (const Node& rps : descendentes(doc.root(), "RPS"))
    if (CompararChaveRps(rps, aInscricao, aNumero, std::string(), aTipo)) return rps.xml(true);
  throw EqbkNFSeImpressaoException("Não foi possível encontrar o RPS no arquivo de log");
}

// Replaces line-break forms in the text nodes by "|", without touching tags or attributes. Text
// that is not well formed comes back unchanged.
std::string TqbkGerarRegisterXmlNFSeDSF::SubstituirQuebrasDeLinha(TqbkCustomNFSe*, const std::string& aXml) {
  if (!fb::xml::Document::isWellFormed(aXml)) return aXml;
  fb::xml::Document doc = fb::xml::Document::parse(aXml);
  const std::function<void(Node)> visitar = [&](Node n) {
    for (Node f = n.firstChild(); f; f = f.nextSibling()) {
      if (f.type() == fb::xml::NodeType::Element) {
        visitar(f);
      } else if (f.type() == fb::xml::NodeType::Text || f.type() == fb::xml::NodeType::CData) {
        std::string t = f.text();
        // The forms as written escaped in the reply and as its text reads once unescaped.
        for (const char* forma : {"&amp;lt;br /&amp;gt;", "&lt;br /&gt;", "&lt;br&gt;", "<br />", "<br>", "\r\n", "\n"})
          t = SubstituirSemCaixa(t, forma, "|");
        // Nodes are written only when a replacement took place, which leaves the others exactly as
        // parsed.
        if (t != f.text()) f.setText(t);
      }
    }
  };
  visitar(doc.root());
  return doc.toString();
}

// ---- common fields and the line-break marker ---------------------------------------------------------

std::string TqbkRetornaCampoComumDSF::RetornaXPathNumeroRps() {
  // Joins three sources in one path: the number in an RPS, a note or a query entry, the last
  // number reported by a sequence query, and the number in the keys of a send reply. The sequence
  // query has a single result and takes no position.
  return "//*[local-name()=\"RPS\" or local-name()=\"Nota\" or local-name()=\"ConsultaNFSe\"][%d]/*[local-name()=\"NumeroRPS\"]"
         "|//*[local-name()=\"RetornoConsultaSeqRps\"]//*[local-name()=\"NroUltimoRps\"]"
         "|//*[local-name()=\"RetornoEnvioLoteRPS\"]//*[local-name()=\"ChaveNFSeRPS\"][%d]//*[local-name()=\"NumeroRPS\"]";
}
std::string TqbkRetornaCampoComumDSF::RetornaXPathSerieRps() {
  return "//*[local-name()=\"RPS\" or local-name()=\"Nota\" or local-name()=\"ConsultaNFSe\"][%d]/*[local-name()=\"SerieRPS\"]"
         "|//*[local-name()=\"RetornoEnvioLoteRPS\"]//*[local-name()=\"ChaveNFSeRPS\"][%d]//*[local-name()=\"SerieRPS\"]";
}
std::string TqbkRetornaCampoComumDSF::RetornaXPathTipoRps() {
  return "//*[local-name()=\"RPS\" or local-name()=\"Nota\" or local-name()=\"ConsultaNFSe\"][%d]/*[local-name()=\"TipoRPS\"]";
}
std::string TqbkRetornaCampoComumDSF::RetornaXPathNumeroNfseIndice() {
  // A Nota names its number NumeroNota, while query entries and send replies name it NumeroNFe, so
  // both names are accepted.
  return "//*[local-name()=\"Nota\" or local-name()=\"ConsultaNFSe\"][%d]/*[local-name()=\"NumeroNota\" or "
         "local-name()=\"NumeroNFe\"]"
         "|//*[local-name()=\"RetornoEnvioLoteRPS\"]//*[local-name()=\"ChaveNFSeRPS\"][%d]//*[local-name()=\"NumeroNFe\"]";
}
std::string TqbkRetornaCampoComumDSF::RetornaXPathCnpjPrestador() {
  return "//*[local-name()=\"Cabecalho\"]/*[local-name()=\"CPFCNPJRemetente\"]";
}
std::string TqbkRetornaCampoComumDSF::RetornaXPathDocumentoTomador() {
  return "//*[local-name()=\"RPS\" or local-name()=\"Nota\"][%d]/*[local-name()=\"CPFCNPJTomador\"]";
}
std::string TqbkRetornaCampoComumDSF::RetornaXPathRazaoSocialTomador() {
  return "//*[local-name()=\"RPS\" or local-name()=\"Nota\"][%d]/*[local-name()=\"RazaoSocialTomador\"]";
}
std::string TqbkRetornaCampoComumDSF::RetornaXPathQuantidadeRps() { return "//*[local-name()=\"QtdRPS\"]"; }
std::string TqbkRetornaCampoComumDSF::RetornaXPathDataEmissao() {
  // The issue date is read from DataProcessamento of the note or query entry, not from the RPS's
  // own date.
  return "//*[local-name()=\"Nota\" or local-name()=\"ConsultaNFSe\"][%d]/*[local-name()=\"DataProcessamento\"]";
}

// The marker is escaped twice: unescaped once it reads "&lt;br /&gt;" and a second time "<br />".
// SubstituirQuebrasDeLinha recognises all three forms, so a change here must be matched there.
std::string TqbkRetornaStringQuebraDeLinhaDSF::RetornaQuebraDeLinhaPadrao() { return "&amp;lt;br /&amp;gt;"; }

// ---- proxies -----------------------------------------------------------------------------------------

void TqbkGerarXMLPorTX2_ProxyNFSeDSF::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  const std::string extras = Parametros().GetValue("Extras");
  TqbkCollectionItem* gerar = aComponente->ObterComando("GerarXMLPorTX2");
  gerar->Parametros().SetValue("ArquivoTX2", lerParametro(*this, "ArquivoTX2", true));
  // Set on each run, also when Extras has no head office, so that an earlier value does not end up
  // as the sender of this lot.
  gerar->Parametros().SetValue("CnpjMatriz", extra(extras, "CnpjMatriz"));
  SetResponse(RealizarDelimitacaoLoteRps(aComponente->ExecutarComando("GerarXMLPorTX2")));
}

std::string TqbkGerarXMLPorTX2_ProxyNFSeDSF::RetornaXPathRps() { return "//*[local-name()=\"RPS\"]"; }

void TqbkAssinar_ProxyNFSeDSF::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  Parametros().RegistrarParametro("XML");
  Parametros().RegistrarParametro("Extras");
}

void TqbkAssinar_ProxyNFSeDSF::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // Compacted before signing, because whitespace removed later would alter the signed content.
  const std::string xml = fb::engine::CompactXml(lerParametro(*this, "XML", true));
  const std::string matriz = extra(Parametros().GetValue("Extras"), "CnpjMatriz");
  std::string id;
  // The identifier is read from the attribute "Id", while AssinarXML finds the element by the
  // configured IdTag. Both must name the same attribute for the lot to be found.
  if (!LerValorXPath(xml, "//*[local-name()=\"Lote\"]/@Id", id))
    throw EqbkNFSeSignatureException("Não foi possível encontrar o atributo \"Id\" do Lote para efetuar a assinatura");
  TqbkCollectionItem* assinar = aComponente->ObterComando("AssinarXML");
  assinar->Parametros().SetValue("XML", xml);
  assinar->Parametros().SetValue("ElementoXML", "Lote");
  assinar->Parametros().SetValue("IdElementoXML", id);
  assinar->Parametros().SetValue("CnpjMatriz", matriz);
  SetResponse(aComponente->ExecutarComando("AssinarXML"));
}

// The XML goes on as it came: it is already signed when it reaches the send, so nothing may be
// changed in it.
std::string TqbkEnviar_ProxyNFSeDSF::PrepararXmlEnvio(TqbkCustomNFSe*, const std::string& aXml) { return aXml; }

TqbkCollectionItem* TqbkEnviar_ProxyNFSeDSF::ObterComandoEnvio(TqbkCustomNFSe* aComponente) {
  // Uses the alias "Enviar", whose EnvioSincrono this unit's synchronous proxy does not touch.
  return aComponente->ObterComando("Enviar");
}

// The lot number serves as the protocol; the lot query proxy passes the Protocolo it receives back
// as NumeroLote.
std::string TqbkEnviar_ProxyNFSeDSF::RetornaXPathProtocolo() { return "//*[local-name()=\"NumeroLote\"]"; }

void TqbkEnviarSincrono_ProxyNFSeDSF::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem* envio = aComponente->ObterComando("EnviarLoteRPS");
  // Chooses the synchronous envelope and the one-RPS check in TqbkEnviarDSF. It must be set before
  // the inherited flow runs the command.
  envio->Parametros().SetValue("EnvioSincrono", "true");
  // Set back in every outcome: a later asynchronous send must not go out in the synchronous form.
  struct Restaurar {
    TqbkCollectionItem* envio;
    ~Restaurar() { envio->Parametros().SetValue("EnvioSincrono", "false"); }
  } restaurar{envio};
  TqbkEnviarSincrono_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

std::string TqbkEnviarSincrono_ProxyNFSeDSF::MontarRetornoSincrono(TqbkCustomNFSe* aComponente,
                                                                   const std::string& aResposta,
                                                                   TqbkCollectionItem* aComando) {
  const std::string tratada = TratarRespostaSincrona(aComponente, aResposta);
  // Success needs two findings: no error code, and a RetornoEnvioLoteRPS present. A reply that
  // does not parse passes the first test, since temNo answers false for it, but fails the second
  // and takes the path without protocol.
  if (!temNo(tratada, RetornaXPathCodigoErro()) && temNo(tratada, "//*[local-name()=\"RetornoEnvioLoteRPS\"]"))
    return MontarRetornoEnvioSincrono(aComponente, tratada);
  return RetornoSemProtocolo(aComando);
}

std::string TqbkEnviarSincrono_ProxyNFSeDSF::RetornaXPathCodigoErro() {
  return "//*[local-name()=\"Erro\"]/*[local-name()=\"Codigo\"]";
}

// Queries the lot by its number, completes the reply with the full notes when asked and only then
// builds the result, so the list of notes and the classification see the completed text.
void TqbkConsultarLote_ProxyNFSeDSF::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  VerificarHomologacao(aComponente);
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultaLote");
  consulta->Parametros().SetValue("NumeroLote", Parametros().GetValue("Protocolo"));
  consulta->Parametros().SetValue("CnpjMatriz", extra(Parametros().GetValue("Extras"), "CnpjMatriz"));
  const std::string resposta = executar(aComponente, consulta);
  SetResponse(MontarRetornoConsultaLote(aComponente, CompletarConsultaLote(aComponente, resposta)));
}

std::string TqbkConsultarLote_ProxyNFSeDSF::RetornaXPathNumeroNfseLote() {
  // Only tests that the header reports success. The node it selects holds "true", not a note
  // number, so its text is of no use as a number.
  return "//*[local-name()=\"Cabecalho\"]/*[local-name()=\"Sucesso\" and text()=\"true\"]";
}
std::string TqbkConsultarLote_ProxyNFSeDSF::RetornaXPathCodigoErro() {
  return "//*[local-name()=\"Cabecalho\"]/*[local-name()=\"Sucesso\" and text()=\"false\"]";
}
std::string TqbkConsultarLote_ProxyNFSeDSF::RetornaXPathNfseCancelada() {
  // A note counts as cancelled when its MotCancelamento has text; the path then steps up to the
  // parent to take the NumeroNota beside it.
  return "//*[local-name()=\"Nota\"]//*[local-name()=\"MotCancelamento\" and text()!=\"\"]/../*[local-name()=\"NumeroNota\"]";
}

// Replaces each ConsultaNFSe of the lot by the full Nota, at the cost of one more query per note.
// It runs only when the Extras value is exactly "true". An entry without a number, or whose query
// gives no readable Nota, stays in its short form.
std::string TqbkConsultarLote_ProxyNFSeDSF::CompletarConsultaLote(TqbkCustomNFSe* aComponente,
                                                                 const std::string& aResposta) {
  const std::string extras = Parametros().GetValue("Extras");
  std::string completa;
  LerParametroExtra(extras, "ConsultaCompleta", false, completa);
  if (completa != "true") return aResposta;
  fb::xml::Document doc = fb::xml::Document::parse(ExtrairCData(aResposta));
  for (Node consulta : descendentes(doc.root(), "ConsultaNFSe")) {
    Node numero = consulta.childElement("NumeroNFe");
    if (!numero) continue;
    TqbkConsultaNFSeDSF nota;
    nota.SetNumeroNota(numero.text());
    // The note query runs for this lot query's company, never with another call's Extras.
    nota.Executar(aComponente, extras);
    const std::string retorno = nota.GetRetorno();
    // A failed note query does not spoil the lot's result: the entry is skipped and the loop goes
    // on.
    if (!fb::xml::Document::isWellFormed(retorno)) continue;
    const fb::xml::Document r = fb::xml::Document::parse(retorno);
    const auto notas = descendentes(r.root(), "Nota");
    if (notas.empty()) continue;
    // The ConsultaNFSe of this number replaced by the note, compared in code.
    Node copia = consulta.parent().appendChild(notas.front());
    // The note takes the place of the ConsultaNFSe: every sibling after it goes after the note.
    std::vector<Node> seguintes;
    // Keeps the order of the list. Replacing A in A, B, C first appends the note N, giving A, B,
    // C, N; B and C then move behind it, giving A, N, B, C; removing A leaves N, B, C. The
    // siblings are collected beforehand because moving them while walking would break the walk.
    for (Node s = consulta.nextSibling(); s && !(s == copia); s = s.nextSibling()) seguintes.push_back(s);
    for (Node& s : seguintes) s = consulta.parent().appendChild(s);
    consulta.remove();
  }
  return doc.toString();
}

// Returns the reply itself, or, when Extras turns the header on, a ConsultarLote document with its
// type, situation and notes before it. A SOAP fault or a reply that is not well formed keeps its
// original text.
std::string TqbkConsultarLote_ProxyNFSeDSF::MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente,
                                                                     const std::string& aResposta) {
  std::string xml = aResposta;
  if (fb::ifind(aResposta, "</faultstring>") == std::string::npos && fb::xml::Document::isWellFormed(aResposta)) {
    xml = TqbkCustomNFSe::ExtrairConteudoXml(TqbkCustomNFSe::RemoverEnvelopeSoap(aResposta));
    // Only the bare ampersands escaped: the texts the reply escaped stay escaped once.
    xml = fb::engine::EscaparEComerciaisSoltos(xml);
  }
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return xml;
  // These values stand when none of the three marks below is found, so an unrecognised reply is
  // reported as a list of errors. Otherwise ClassificarRetornoLote receives both and may change
  // them.
  std::string tipo = "ListaErros", situacao = "3", notas;
  // The marks are searched in the reply as received, not in xml: the first one includes a closing
  // tag of the SOAP wrapping, which xml may no longer have.
  if (fb::ifind(aResposta, "</ns1:RetornoConsultaLote></consultarLoteReturn>") != std::string::npos ||
      fb::ifind(aResposta, "<Alerta>") != std::string::npos ||
      fb::ifind(aResposta, "<Sucesso>true</Sucesso>") != std::string::npos) {
    xml = RestaurarQuebrasDeLinha(aComponente, xml);
    // The declaration is removed and only the root kept because the text is placed inside
    // ConsultaLote, where a declaration would make the result ill-formed.
    xml = ObterElementoRaiz(fb::replaceAll(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", ""));
    notas = MontarListaNotas(aComponente, xml);
    ClassificarRetornoLote(aComponente, xml, tipo, situacao);
  }
  return "<ConsultarLote><Header><TipoRetorno>" + tipo + "</TipoRetorno><SituacaoLote>" + situacao + "</SituacaoLote>" +
         notas + "</Header><ConsultaLote>" + xml + "</ConsultaLote></ConsultarLote>";
}

// Runs the note query proxy for one number and keeps its reply without CDATA. Extras is passed on
// each time, since the proxy object is shared and would otherwise keep those of another call.
void TqbkConsultaNFSeDSF::Executar(TqbkCustomNFSe* aComponente, const std::string& aExtras) {
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNota_ViaProxy");
  consulta->Parametros().SetValue("NumeroNota", GetNumeroNota());
  consulta->Parametros().SetValue("Extras", aExtras);
  SetRetorno(ExtrairCData(executar(aComponente, consulta)));
}

void TqbkConsultarNota_ProxyNFSeDSF::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  VerificarHomologacao(aComponente);
  // Uses the combined query by note only. The RPS number and series are blanked because the
  // command keeps its parameters; an RPS number left from an earlier call would add a second part
  // to the message.
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSeRps");
  TqbkParams& p = consulta->Parametros();
  // Becomes the identifier of the message's Lote, and the signer looks the element up by the same
  // value.
  p.SetValue("IdLote", "Lote");
  p.SetValue("NumeroNota", Parametros().GetValue("NumeroNota"));
  p.SetValue("CodigoVerificacaoNota", "CONSULTARNOTA");
  p.SetValue("NumeroRps", "");
  p.SetValue("SeriePrestacao", "");
  p.SetValue("CnpjMatriz", extra(Parametros().GetValue("Extras"), "CnpjMatriz"));
  SetResponse(aComponente->ExecutarComando("ConsultarNFSeRps"));
}

void TqbkConsultarNFSeRps_ProxyNFSeDSF::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  VerificarHomologacao(aComponente);
  // The mirror of the query by note: the note number is blanked so that only the RPS part is
  // built. The caller's series is not used, as the series is always "99" here; RPS 15 is therefore
  // logged as "15-99".
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSeRps");
  TqbkParams& p = consulta->Parametros();
  p.SetValue("IdLote", "Lote");
  p.SetValue("NumeroNota", "");
  p.SetValue("CodigoVerificacaoNota", "CONSULTARNOTA");
  p.SetValue("NumeroRps", Parametros().GetValue("NumeroRPS"));
  p.SetValue("SeriePrestacao", "99");
  p.SetValue("CnpjMatriz", extra(Parametros().GetValue("Extras"), "CnpjMatriz"));
  SetResponse(aComponente->ExecutarComando("ConsultarNFSeRps"));
}

void TqbkCancelarNota_ProxyNFSeDSF::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Checked before the inherited flow, so a refused test environment sets no parameter and sends
  // nothing.
  VerificarHomologacao(aComponente);
  TqbkCancelarNota_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

std::string TqbkCancelarNota_ProxyNFSeDSF::RetornaComandoCancelamento() { return "Cancelar"; }

// Fills the command that RetornaComandoCancelamento names. Extras goes on whole, and
// TqbkCancelarDSF takes the verification code, the reason and the head office from it.
void TqbkCancelarNota_ProxyNFSeDSF::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  TqbkParams& p = aComponente->ObterComando(RetornaComandoCancelamento())->Parametros();
  p.SetValue("IdLote", "Lote");
  p.SetValue("NumeroNota", ObterNumeroNFSe());
  p.SetValue("Extras", Parametros().GetValue("Extras"));
}

std::string TqbkCancelarNota_ProxyNFSeDSF::RetornaXPathSucessoCancelamento() {
  // A cancellation is confirmed by a NumeroNota listed under NotasCanceladas, not by a general
  // success flag.
  return "//*[local-name()=\"NotasCanceladas\"]//*[local-name()=\"NumeroNota\"]";
}

std::string TqbkCancelarNota_ProxyNFSeDSF::RetornaXPathMensagemRetorno() {
  return "//*[local-name()=\"Alertas\" or local-name()=\"Erros\"]//*[local-name()=\"Codigo\"]";
}

// Takes the first Descricao under Alertas or Erros. The result of the read is not tested, so a
// reply without one gives an empty reason.
std::string TqbkCancelarNota_ProxyNFSeDSF::ObterMotivoFalhaCancelamento(TqbkCustomNFSe*, const std::string& aResposta) {
  std::string motivo;
  LerValorXPath(ExtrairCData(aResposta), "//*[local-name()=\"Alertas\" or local-name()=\"Erros\"]//*[local-name()=\"Descricao\"]",
                motivo);
  return motivo;
}

}  // namespace fb::nfse::dsf
