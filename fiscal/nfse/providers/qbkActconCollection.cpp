/*
 * Adapts the ABRASF 2.2 commands to a service whose namespaces, WSDL names and SOAP actions change
 * with the city and the environment. A proxied lot gets its mapping file from the city's schema
 * version, has its reference namespaces swapped before it is signed, and is then validated and
 * enveloped for the synchronous send. Queries and the cancellation fill city templates by
 * position, and several replies lose their escaped CDATA markers before the inherited handling.
 * Sending and GerarRegisterXml are tied by the pointer files: both build the key with
 * PartesChaveActcon, so a change to it affects both sides.
 */
#include "fiscal/nfse/providers/qbkActconCollection.h"

#include <exception>
#include <filesystem>

#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XPath.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkIssSimplesCollection.h"

namespace fb::nfse::actcon {

namespace {

// Serves as service name and SOAP action alike when the lot is sent synchronously.
const char* const kEnvioSincrono = "RecepcionarLoteRpsSincrono";
const char* const kDeclaracaoRemovida = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The attribute name and quotes are part of the searched text, so a replacement hits a whole
// declaration and not the same address inside a value or under another prefix.
std::string declaracaoWsdl(const std::string& aValor) { return "xmlns:nfse=\"" + aValor + "\""; }
std::string declaracaoEsquema(const std::string& aValor) { return "xmlns=\"" + aValor + "\""; }

// A template of the city without its line breaks, filled with the values in order.
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  // Line breaks are taken out of the template before it is filled, so breaks inside the values are
  // not touched by this step. Values match the placeholders by position: adding one to a template
  // means adding it at the same place in the caller's list.
  return TqbkCustomNFSe::PreencherTemplateArgs(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                               aNome, aValores);
}

// The per-call options of a query or the cancellation: the command's time-out, and the action
// rewritten for the environment when the city asks for it.
TqbkOpcoesEnvioSoap opcoesAmbiente(TqbkOpcoesEnvioSoap aOpcoes, TqbkCustomNFSe* aComponente, int aTipo) {
  // Without a component there is no configuration to read, and the inherited options go back
  // unchanged.
  if (!aComponente) return aOpcoes;
  const TConfiguracoesWebService& cfg = aComponente->GetConfiguracoesWebService();
  // The callers pass 3 for the query by RPS, 4 for the NFS-e query and 5 for the cancellation; a
  // value other than 3 or 4 falls to the cancellation's action.
  const std::string& configurada = aTipo == 3   ? cfg.SoapActionConsultarNfsePorRps
                                   : aTipo == 4 ? cfg.SoapActionConsultarNfse
                                                : cfg.SoapActionCancelarNfse;
  // An empty result means the city did not ask for the rewrite, so the action already in the
  // options is kept.
  if (std::string acao = SoapActionAmbiente(aComponente, configurada); !acao.empty()) aOpcoes.SoapAction = acao;
  return aOpcoes;
}

// Every element below aNo (aNo included) whose local name is aNome.
void descendentes(const fb::xml::Node& aNo, const std::string& aNome, std::vector<fb::xml::Node>& aLista) {
  // Names are compared without their prefix. Matches are appended in document order and the list
  // is not cleared first, so a caller starts with an empty one.
  if (aNo.type() == fb::xml::NodeType::Element && aNo.localName() == aNome) aLista.push_back(aNo);
  for (fb::xml::Node f = aNo.firstChild(); f; f = f.nextSibling()) descendentes(f, aNome, aLista);
}

// Whether a child of one of the nodes, named one of aNomes, has exactly the text given.
bool algumFilhoCom(const std::vector<fb::xml::Node>& aNos, std::initializer_list<const char*> aNomes,
                   const std::string& aTexto) {
  for (const fb::xml::Node& no : aNos)
    for (const char* nome : aNomes) {
      // The search goes to any depth and includes the node itself, not just its direct children.
      // The element's text is trimmed but otherwise compared literally: " 15 " matches "15", while
      // "015" does not.
      std::vector<fb::xml::Node> filhos;
      descendentes(no, nome, filhos);
      for (const fb::xml::Node& f : filhos)
        if (fb::trim(f.text()) == aTexto) return true;
    }
  return false;
}

}  // namespace

// ---- values derived from the component ---------------------------------------------------------------

std::string RadicalCidade(const TqbkCustomNFSe* aComponente) {
  // Drops the last two characters of the city's name and lowers the rest: "CidadeXY" gives
  // "cidade". A name of two characters or fewer gives an empty radical, which leaves the namespace
  // fallback as plain "nfe".
  const std::string cidade = aComponente->GetCidade();
  return fb::lower(cidade.size() > 2 ? cidade.substr(0, cidade.size() - 2) : std::string());
}

// These are the same two words that SoapActionAmbiente swaps, so they must change together.
std::string PalavraAmbiente(const TqbkCustomNFSe* aComponente) {
  return aComponente->GetAmbiente() == akHomologacao ? "homologacao" : "nfseserv";
}

// The city's key for the current environment is read with "nfe" plus the radical as fallback, for
// instance "nfecidade".
std::string NameSpaceAmbiente(const TqbkCustomNFSe* aComponente) {
  return LerChaveCidadeAmbiente(aComponente, "NameSpaceCidade", "nfe" + RadicalCidade(aComponente));
}

std::string WsdlAmbiente(const TqbkCustomNFSe* aComponente) {
  return LerChaveCidadeAmbiente(aComponente, "WsdlCidade", "nfe" + RadicalCidade(aComponente));
}

// Returns a reference into kVersoesEsquema, never a copy: callers recognise the default version by
// comparing its address with that of the first entry. The first entry must therefore stay the
// default. An empty key selects it, and other texts must match exactly, so "2.1" is refused
// although "2.01" is accepted.
const VersaoEsquemaActcon& VersaoEsquemaCidade(const TqbkCustomNFSe* aComponente) {
  const std::string versao = LerChaveCidade(aComponente, "VersaoEsquema");
  if (versao.empty()) return kVersoesEsquema[0];
  for (const VersaoEsquemaActcon& v : kVersoesEsquema)
    if (versao == v.versao) return v;
  throw CreateFmt<EqbkNFSeException>(
      "A chave \"VersaoEsquema\" da cidade %s vale \"%s\": as versões de esquema aceitas são \"2.01\", \"2.02\" e "
      "\"2.04\"",
      aComponente->GetCidade(), versao);
}

// With aEsquema false only the nfse prefix declaration is changed; with true the default namespace
// of the schema is changed to the city's WSDL name as well.
std::string SubstituirNamespaces(const TqbkCustomNFSe* aComponente, const std::string& aXml, bool aEsquema) {
  std::string r = fb::replaceAll(aXml, declaracaoWsdl(kWsdlReferencia), declaracaoWsdl(NameSpaceAmbiente(aComponente)));
  if (!aEsquema) return r;
  const std::string wsdl = declaracaoEsquema(WsdlAmbiente(aComponente));
  r = fb::replaceAll(r, declaracaoEsquema(kEsquemaReferencia), wsdl);
  const VersaoEsquemaActcon& versao = VersaoEsquemaCidade(aComponente);
  // A version other than the default brings a schema namespace of its own, which is replaced in
  // addition to the reference one.
  if (&versao != &kVersoesEsquema[0]) r = fb::replaceAll(r, declaracaoEsquema(versao.esquema), wsdl);
  return r;
}

// An empty result tells the caller to keep its action; the city opts in with exactly "1". The swap
// works both ways, so the configured action may be written for either environment: one containing
// "nfseserv" is sent with "homologacao" in testing, and the reverse in production. An action with
// neither word comes back as it was.
std::string SoapActionAmbiente(const TqbkCustomNFSe* aComponente, const std::string& aAcaoConfigurada) {
  if (LerChaveCidade(aComponente, "SoapActionHomologacao") != "1") return {};
  return aComponente->GetAmbiente() == akHomologacao ? fb::replaceAll(aAcaoConfigurada, "nfseserv", "homologacao")
                                                     : fb::replaceAll(aAcaoConfigurada, "homologacao", "nfseserv");
}

// Strips only the markers and keeps what they enclose. Each marker has its own pass, so an
// unpaired one is removed too, and letter case is ignored.
std::string RemoverCDataEscapado(const std::string& aResposta) {
  std::string r = aResposta;
  for (const std::string marca : {"&lt;![CDATA[", "]]&gt;"}) {
    std::string saida;
    std::size_t inicio = 0;
    // With "ab", the 12-character opening marker and "cd", the marker is found at 2, "ab" is
    // copied and inicio becomes 14; the tail "cd" is appended after the loop, giving "abcd".
    for (std::size_t p = fb::ifind(r, marca); p != std::string::npos; p = fb::ifind(r, marca, inicio)) {
      saida.append(r, inicio, p - inicio);
      inicio = p + marca.size();
    }
    r = saida.append(r, inicio);
  }
  return r;
}

// One definition of the key for both writing and reading pointers: document, number, type, in that
// order. Changing the order or the parts would leave pointer files already on disk unreachable.
fb::engine::PartesChavePonteiro PartesChaveActcon(const std::string& aDocumento, const std::string& aNumero,
                                                  const std::string& aTipo) {
  return {{aDocumento}, {aNumero}, {aTipo}};
}

// ---- the collection ------------------------------------------------------------------------------

TqbkLinhasColecao LinhasActcon() {
  // Aliases not listed here keep their ABRASF 2.2 command. The proxied lot query is borrowed whole
  // from the IssSimples collection.
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSActcon>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeActcon>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaActcon>(), true},
      {"ConsultarNFSeServicoPrestado", Comando<TqbkConsultarNFSeActcon>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsActcon>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeActcon>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXMLActcon>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeActcon>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeActcon>(), true},
      {"ConsultarLote_ViaProxy", Comando<isssimples::TqbkConsultarLote_ProxyNFSeIssSimples>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeActcon>(), true},
  };
}

void TqbkActconCollection::RegisterItems() {
  // The inherited rows go in first, so that the provider's own are applied over them.
  TqbkAbrasf22Collection::RegisterItems();
  AdicionarLinhas(LinhasActcon());
}

// ---- EnviarLoteRPS -------------------------------------------------------------------------------

std::string TqbkEnviarLoteRPSActcon::RetornaNomeServico() {
  return EnvioSincrono() ? std::string(kEnvioSincrono) : TqbkEnviarLoteRPSAbrasf22::RetornaNomeServico();
}

// Follows the same test as RetornaNomeServico, so the service name and the action switch together.
std::string TqbkEnviarLoteRPSActcon::RetornaSoapActionName() {
  return EnvioSincrono() ? std::string(kEnvioSincrono) : TqbkEnviarLoteRPSAbrasf22::RetornaSoapActionName();
}

std::string TqbkEnviarLoteRPSActcon::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string xml = TqbkEnviarLoteRPSAbrasf22::MontarXMLEnvio(aComponente);
  // The municipal system takes no accents, whatever the company's setting.
  xml = TratarCaracteres(xml, true);
  // The inherited text can carry an empty default namespace on LoteRps, which would take the
  // element out of its parent's namespace. The trailing space is part of the match, so it applies
  // only where another attribute follows.
  xml = fb::replaceAll(xml, "<LoteRps xmlns=\"\" ", "<LoteRps ");
  // The default namespace is swapped here only for cities that do not sign. AssinarXML_ViaProxy
  // makes that swap before signing, since changing a namespace afterwards would alter the content
  // the signature's digest covers.
  return SubstituirNamespaces(aComponente, xml, LerChaveCidade(aComponente, "GerarAssinaturaXml") == "0");
}

// Produces one key per Rps in document order; these keys must match what LerArquivoPonteiro later
// looks up.
void TqbkEnviarLoteRPSActcon::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  aChaves.clear();
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  // A text without a list of RPS is not an error: the key list stays empty.
  if (!doc.SelectNodes("//*[local-name()=\"ListaRps\"]/*[local-name()=\"Rps\"]")) return;
  // Each RPS's values are read from its own node, so the lot is walked once.
  const fb::xml::XPath& xpath = doc.XPathContext();
  for (const fb::xml::Node& rps : doc.GetNodeList()) {
    fb::xml::Node documento;
    for (const char* elemento : {"Cnpj", "Cpf"}) {
      // The leading dot keeps the search inside the current RPS; without it each RPS would find
      // the first Prestador of the whole lot. Cnpj is tried before Cpf, and the first one present
      // is used.
      documento = xpath.selectFirst(
          fb::formatMessage(".//*[local-name()=\"Prestador\"]//*[local-name()=\"%s\"]", elemento), rps);
      if (documento) break;
    }
    // A missing document stops the whole operation, because a key without it could not be told
    // apart from another company's.
    if (!documento)
      throw EqbkNFSeException(
          "Erro ao processar o retorno do envio: não foi possível encontrar o CNPJ ou CPF do Prestador no XML de envio");
    std::string valores[2];
    const char* const nomes[2] = {"Numero", "Tipo"};
    for (int k = 0; k < 2; ++k) {
      // Numero and Tipo must be direct children of IdentificacaoRps, so elements of the same name
      // elsewhere in the RPS are not picked up.
      const fb::xml::Node valor = xpath.selectFirst(
          fb::formatMessage(".//*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"%s\"]", nomes[k]), rps);
      if (!valor)
        throw CreateFmt<EqbkNFSeException>("Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"",
                                           nomes[k]);
      valores[k] = valor.text();
    }
    // Document D, number 15 and type 1 give the parts D, 15, 1. The series is left out, so two RPS
    // differing only in series share a key.
    aChaves.push_back(fb::engine::ChavePonteiro(PartesChaveActcon(documento.text(), valores[0], valores[1])));
  }
}

std::string TqbkEnviarLoteRPSActcon::TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) {
  // The markers have to go before the inherited handling, which then receives the reply with its
  // inner text exposed.
  return TqbkEnviarLoteRPSAbrasf22::TratarRespostaServidor(aComponente, RemoverCDataEscapado(aResposta));
}

// ---- ConsultarNFSeServicoPrestado ----------------------------------------------------------------

std::string TqbkConsultarNFSeActcon::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string cnpj = aComponente->GetCNPJ();
  const std::string im = aComponente->GetInscricaoMunicipal();
  const std::string numero = Parametros().GetValue("NumeroNFSe");
  std::string pagina = Parametros().GetValue("Pagina");
  return ComoExcecaoNFSe([&] {
    // The template takes two namespace values: this one ignores the environment, while
    // NameSpaceAmbiente reads the key for the environment in use.
    const std::string nameSpaceCidade = LerChaveCidade(aComponente, "NameSpaceCidade", "nfe" + RadicalCidade(aComponente));
    // Without a CNPJ the provider's fragment is left empty instead of being built from a blank
    // document.
    const std::string prestador = cnpj.empty() ? std::string() : MontarPrestadorConsulta(aComponente, cnpj, im);
    if (pagina.empty()) pagina = "1";
    // The WSDL name and the note number each fill two consecutive placeholders, hence the
    // repetitions in the list. A missing page has already become "1".
    const std::string x =
        preencher(aComponente, RetornaNomeArquivoTemplate(),
                  {NameSpaceAmbiente(aComponente), nameSpaceCidade, PalavraAmbiente(aComponente),
                   WsdlAmbiente(aComponente), WsdlAmbiente(aComponente), prestador, numero, numero, pagina});
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

// Takes the identifier from the parameter and not from the XML; it is empty when the query was
// made without a number.
std::string TqbkConsultarNFSeActcon::ObterIdentificadorEnvio(const std::string&) {
  return Parametros().GetValue("NumeroNFSe");
}

std::string TqbkConsultarNFSeActcon::TratarRespostaServidor(TqbkCustomNFSe* aComponente, const std::string& aResposta) {
  return TqbkConsultarNFSeAbrasf22::TratarRespostaServidor(aComponente, RemoverCDataEscapado(aResposta));
}

TqbkOpcoesEnvioSoap TqbkConsultarNFSeActcon::RetornaOpcoesEnvio() {
  return opcoesAmbiente(TqbkConsultarNFSeAbrasf22::RetornaOpcoesEnvio(), Componente(), 4);
}

// ---- ConsultarNFSePorRPS -------------------------------------------------------------------------

std::string TqbkConsultarNFSePorRpsActcon::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string numero = Parametros().GetValue("NumeroRPS");
  const std::string serie = Parametros().GetValue("SerieRPS");
  const std::string tipo = Parametros().GetValue("TipoRPS");
  const std::string cnpj = aComponente->GetCNPJ();
  const std::string im = aComponente->GetInscricaoMunicipal();
  return ComoExcecaoNFSe([&] {
    // The fallback here is the bare radical, "cidade", where the query of issued notes uses
    // "nfecidade".
    const std::string nameSpaceCidade = LerChaveCidade(aComponente, "NameSpaceCidade", RadicalCidade(aComponente));
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(),
                                    {NameSpaceAmbiente(aComponente), nameSpaceCidade, PalavraAmbiente(aComponente),
                                     WsdlAmbiente(aComponente), WsdlAmbiente(aComponente), numero, serie, tipo,
                                     MontarFragmentoDocumento(aComponente, cnpj), im});
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarNFSePorRpsActcon::TratarRespostaServidor(TqbkCustomNFSe* aComponente,
                                                                  const std::string& aResposta) {
  return TqbkConsultarNFSePorRpsAbrasf22::TratarRespostaServidor(aComponente, RemoverCDataEscapado(aResposta));
}

TqbkOpcoesEnvioSoap TqbkConsultarNFSePorRpsActcon::RetornaOpcoesEnvio() {
  return opcoesAmbiente(TqbkConsultarNFSePorRpsAbrasf22::RetornaOpcoesEnvio(), Componente(), 3);
}

// ---- CancelarNFSe --------------------------------------------------------------------------------

std::string TqbkCancelarNFSeActcon::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  std::string numero, codigo;
  // Required parameters are checked outside the try block, so the error for a missing one keeps
  // its own type.
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string municipio = Parametros().GetValue("CodigoMunicipioIBGE");
  Parametros().GetValueChecked("CodigoCancelamento", true, codigo, std::string());
  std::string municipioExtras;
  LerParametroExtra(extras, "CodigoMunicipio", false, municipioExtras);
  municipioExtras = fb::trim(municipioExtras);
  try {
    const std::string nameSpaceCidade = LerChaveCidade(aComponente, "NameSpaceCidade", RadicalCidade(aComponente));
    // The municipality comes from the first source that has one: the parameter, then
    // CodigoMunicipio in the Extras, then the component's IBGE code.
    if (municipio.empty()) municipio = municipioExtras;
    if (municipio.empty()) municipio = aComponente->ObterCodigoIBGE();
    // The comparison ignores surrounding spaces, so " 0 " also becomes the default code; other
    // codes are sent as received.
    if (fb::trim(codigo) == "0") codigo = RetornaCodigoCancelamentoPadrao();
    const std::string documento =
        TqbkCustomNFSe::RemoverQuebrasDeLinha(MontarFragmentoDocumento(aComponente, aComponente->GetCNPJ()));
    // The request is filled by itself first, with its final namespace, because it has to be signed
    // before it is placed in the outer template.
    const std::string pedido =
        preencher(aComponente, "CancelarNfseEnvio.xml",
                  {WsdlAmbiente(aComponente), "C1", numero, documento, aComponente->GetInscricaoMunicipal(), municipio, codigo});
    // From here on the signed text is only inserted; editing its content after this point would
    // invalidate the signature.
    const std::string assinado = AssinarPedidoCancelamento(aComponente, pedido);
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(),
                                    {NameSpaceAmbiente(aComponente), nameSpaceCidade, PalavraAmbiente(aComponente),
                                     WsdlAmbiente(aComponente), assinado});
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  } catch (const EqbkNFSeSignatureException&) {
    throw;  // the signing server's failure as it came
  } catch (const std::exception& e) {
    throw EqbkNFSeException(e.what());
  }
}

// Looks for the identifier first in the content of the CDATA section, then in the whole text with
// the markers removed, so it works whether or not the request was wrapped. The first non-empty
// result wins, and an empty string means neither form had it.
std::string TqbkCancelarNFSeActcon::ObterIdentificadorEnvio(const std::string& aXml) {
  const std::string xpath = ComandoIdentificadorCancelamento();
  for (const std::string& texto : {ExtrairCData(aXml), fb::engine::RemoveCData(aXml)})
    if (std::string id = TextoXPathEnvio(texto, xpath); !id.empty()) return id;
  return {};
}

TqbkOpcoesEnvioSoap TqbkCancelarNFSeActcon::RetornaOpcoesEnvio() {
  return opcoesAmbiente(TqbkCancelarNFSeAbrasf22::RetornaOpcoesEnvio(), Componente(), 5);
}

// ---- proxies and signing -------------------------------------------------------------------------

void TqbkAssinarXMLActcon::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The call names the root item, so only its common preparation runs and not the inherited
  // signer's own execution.
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  try {
    // Namespaces must be final before the signature is calculated, for the signature covers them.
    xml = SubstituirNamespaces(aComponente, xml, true);
    AssinarXmlLote(xml, aComponente);
    SetResponse(xml);
  } catch (const EqbkNFSeSignatureException&) {
    // Caught ahead of the general handler so that it is not rebuilt from its message alone; other
    // failures leave as signature errors.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeSignatureException(e.what());
  }
}

// Throws before reading a parameter; EnviarSincrono_ViaProxy is the proxied way to send.
void TqbkEnviar_ProxyNFSeActcon::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeEnvioAssincronoInexistente("Envio Assíncrono de NFS-e não disponível para este padrão");
}

std::string TqbkEnviarSincrono_ProxyNFSeActcon::ValidarXmlLote(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  const VersaoEsquemaActcon& versao = VersaoEsquemaCidade(aComponente);
  // The default version goes straight to the ABRASF 1.x validation. The others are checked below
  // against the schema file named in their own table entry.
  if (&versao == &kVersoesEsquema[0]) return TqbkEnviarSincrono_ProxyNFSeAbrasf::ValidarXmlLote(aComponente, aXml);
  // The certificate is verified even when the company turned schema validation off; the XML is
  // returned unchanged in both cases.
  aComponente->VerificarCertificado();
  if (aComponente->GetValidarEsquemaAntesEnvio())
    aComponente->ValidarEsquemaXml(aXml, aComponente->LocalizarArquivo(versao.arquivo, 0));
  return aXml;
}

std::string TqbkEnviarSincrono_ProxyNFSeActcon::EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  const std::string versao = LerChaveCidade(aComponente, "Versao");
  // "Versao" is a different key from "VersaoEsquema": "2.04" is accepted there but refused here,
  // and so is a key left empty.
  if (versao != "2.01" && versao != "2.02")
    throw CreateFmt<EqbkNFSeException>(
        "A chave \"Versao\" da cidade %s vale \"%s\": o envio síncrono aceita apenas \"2.01\" ou \"2.02\"",
        aComponente->GetCidade(), versao);
  const std::string nome = RetornaNomeArquivoTemplate();
  std::string modelo = TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome));
  // Both envelopes carry the header: the service's description requires nfseCabecMsg.
  const std::string wsdl = LerChaveCidadeAmbiente(aComponente, "WsdlCidade", "nfe" + fb::lower(aComponente->GetCidade()));
  return TqbkCustomNFSe::PreencherTemplate(modelo, nome, wsdl, aXml);
}

void TqbkGerarXMLPorTX2_ProxyNFSeActcon::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The pair has to appear in the Extras without spaces around the equals sign; letter case does
  // not matter.
  if (fb::ifind(Parametros().GetValue("Extras"), "EnvioSincrono=true") == std::string::npos)
    throw EqbkNFSeEnvioAssincronoInexistente("Geração de Xml Assíncrono não suportado pelo padrão Actcon.");
  // A mapping file already chosen for this call is respected. The version's own is set only when
  // there is none, and before the inherited generation, which needs it.
  if (GetArquivoMappingChamada().empty()) SetArquivoMappingChamada(VersaoEsquemaCidade(aComponente).mapping);
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

// ---- GerarRegisterXml ------------------------------------------------------------------------------

bool TqbkGerarRegisterXmlNFSeActcon::CidadeInfRps() const {
  // False without a component, so the standard RPS layout is assumed then.
  return Componente() && fb::iequals(Componente()->GetCidade(), kCidadeInfRps);
}

std::string TqbkGerarRegisterXmlNFSeActcon::GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                                 const std::string& aRpsLogEnvio) {
  // Undoes double escaping: "&amp;lt;" becomes "&lt;" here and then a real "<" when unescaped.
  // Ampersands that remain are escaped again two lines down, so "A &amp; B" ends as it began and
  // the text stays parseable.
  std::string xml = fb::replaceAll(aXml, "&amp;", "&");
  xml = TqbkCustomNFSe::DesescaparXml(xml);
  xml = fb::replaceAll(xml, "&", "&amp;");
  // Done after the unescaping, since an escaped declaration would not match. Only a declaration
  // followed by "|" is removed.
  xml = fb::replaceAll(xml, std::string(kDeclaracaoRemovida) + "|", "");
  std::string r = TqbkGerarRegisterXmlNFSeAbrasf22::GerarRegisterXmlNFSe(aComponente, xml, aRpsLogEnvio);
  // Matching from the name to the closing bracket covers the opening and closing tags in one call.
  // PedidoCancelamento below needs full tags, because a match on its ending would also rename
  // InfPedidoCancelamento.
  r = fb::replaceAll(r, "ConfirmacaoCancelamento>", "Confirmacao>");
  r = fb::replaceAll(r, "<PedidoCancelamento>", "<Pedido>");
  return fb::replaceAll(r, "</PedidoCancelamento>", "</Pedido>");
}

// Selects the parent of the identifying block, so the node returned is the RPS that contains it.
// One city's layout is recognised by InfRps and the others by InfDeclaracaoPrestacaoServico.
std::string TqbkGerarRegisterXmlNFSeActcon::ComandoNodeRps() {
  return CidadeInfRps() ? "//*[local-name()=\"Rps\"]/*[local-name()=\"InfRps\"]/.."
                        : "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/..";
}

// For the special city this reaches the same Rps elements as ComandoNodeRps, written as a
// condition on a direct child; the two must keep agreeing.
std::string TqbkGerarRegisterXmlNFSeActcon::ComandoSelecaoRpsChave() {
  return CidadeInfRps() ? "//*[local-name()=\"Rps\"][*[local-name()=\"InfRps\"]]"
                        : TqbkGerarRegisterXmlNFSeAbrasf22::ComandoSelecaoRpsChave();
}

void TqbkGerarRegisterXmlNFSeActcon::ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao,
                                                   int aIndice, const std::string& aRpsLogEnvio) {
  AbrirTag("Rps");
  // Cpf is consulted only when Cnpj is empty, the same preference ObterChavesRps follows when it
  // writes the key.
  std::string documento = ObterValorNo(aSelecao, "IdentificacaoPrestador", aIndice, "Cnpj");
  if (documento.empty()) documento = ObterValorNo(aSelecao, "IdentificacaoPrestador", aIndice, "Cpf");
  const std::string numero = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Numero");
  const std::string tipo = ObterValorNo(aSelecao, "IdentificacaoRps", aIndice, "Tipo");
  // The series is no part of the provider's key: the send writes its pointers without it.
  const std::string rps = ExtrairRpsDosArquivosDeLog(documento, numero, std::string(), tipo, aComponente, aRpsLogEnvio);
  // When no log holds the RPS nothing is added, but the Rps tag is still opened and closed,
  // leaving an empty element for this note.
  if (!rps.empty()) AdicionarTexto(ObterElementoRaiz(RemoverNamespaces(rps)));
  FecharTag("Rps");
}

// Returns the content of the pointer file, which is the name of the log holding the RPS, or an
// empty string when there is no such file. The series is ignored because the key does not have it.
std::string TqbkGerarRegisterXmlNFSeActcon::LerArquivoPonteiro(const std::string& aCnpj, const std::string& aNumero,
                                                               const std::string&, const std::string& aTipo,
                                                               TqbkCustomNFSe* aComponente) {
  const std::string arquivo = fb::engine::ArquivoPonteiro(
      aComponente ? aComponente->GetDiretorioXmlImpressao() : TqbkCustomNFSe::DiretorioXmlImpressaoAtual(),
      PartesChaveActcon(aCnpj, aNumero, aTipo));
  std::error_code ec;
  // The error_code form makes an inaccessible path count as absent instead of throwing.
  if (arquivo.empty() || !std::filesystem::is_regular_file(arquivo, ec)) return {};
  return fb::trim(GetKarstUtils().LerArquivo(arquivo));
}

std::string TqbkGerarRegisterXmlNFSeActcon::ExtrairRpsDosArquivosDeLog(const std::string& aCnpj,
                                                                       const std::string& aNumero,
                                                                       const std::string& aSerie, const std::string& aTipo,
                                                                       TqbkCustomNFSe* aComponente,
                                                                       const std::string& aRpsLogEnvio) {
  // An incomplete key cannot identify an RPS, so it yields an empty result and not an error.
  if (aCnpj.empty() || aNumero.empty() || aTipo.empty()) return {};
  try {
    // A log text handed in by the caller is searched directly, without going through the pointer
    // files.
    if (!aRpsLogEnvio.empty()) return ObterRpsDoArquivoDeLog(aRpsLogEnvio, aCnpj, aNumero, aSerie, aTipo);
    // A log named by several pointer files is read and parsed once per run.
    const std::string nome = LerArquivoPonteiro(aCnpj, aNumero, aSerie, aTipo, aComponente);
    const std::string* log = nome.empty() ? nullptr : LogsLidos().Texto(nome, GetKarstUtils());
    return log ? ObterRpsDoArquivoDeLog(*log, aCnpj, aNumero, aSerie, aTipo) : std::string();
  } catch (const EqbkNFSeImpressaoException&) {
    // Printing errors pass with their type intact; the handler below turns the rest into that
    // type, so callers face a single kind of failure.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeImpressaoException(e.what());
  }
}

// Confirms that a node is the wanted RPS: number, type and provider's document must all be found,
// and the series is not compared. A null node never matches.
bool TqbkGerarRegisterXmlNFSeActcon::CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj,
                                                      const std::string& aNumero, const std::string&,
                                                      const std::string& aTipo) {
  if (!aNo) return false;
  std::vector<fb::xml::Node> identificacoes, prestadores;
  descendentes(aNo, "IdentificacaoRps", identificacoes);
  if (!algumFilhoCom(identificacoes, {"Numero"}, aNumero) || !algumFilhoCom(identificacoes, {"Tipo"}, aTipo)) return false;
  // The providers are gathered only after number and type have matched, which spares a second walk
  // for the RPS already ruled out. Either Cnpj or Cpf may hold the document.
  descendentes(aNo, "Prestador", prestadores);
  return algumFilhoCom(prestadores, {"Cnpj", "Cpf"}, aCnpj);
}

// ---- RetornaStringQuebraDeLinha --------------------------------------------------------------------

std::string TqbkRetornaStringQuebraDeLinhaActcon::RetornaQuebraDeLinhaPadrao() { return "&amp;lt;br /&amp;gt;"; }

}  // namespace fb::nfse::actcon
