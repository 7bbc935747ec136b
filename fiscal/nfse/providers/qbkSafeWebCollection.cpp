/*
 * Builds the requests of a municipal service that wants an IBGE code, an environment digit and the
 * company's document beside each ABRASF 2.x message, and prepares lots for signing. Registration
 * runs the ABRASF 1.x list first and then puts this collection's commands over the same aliases.
 * The queries and the cancellation read their parameters, fill the city's templates by position
 * and pass the result through character treatment and then the SOAP envelope. For log names the
 * way is reversed: the inner message is taken out of the finished request and searched. Commands
 * hold no state of their own here; configuration, templates and company data come from the
 * component passed in.
 */
#include "fiscal/nfse/providers/qbkSafeWebCollection.h"

#include <exception>
#include <vector>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/providers/qbkDesenvolveCollection.h"

namespace fb::nfse::safeweb {

namespace {

const char* const kXPathDeclaracao = "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";
// The full path counts just the RPS's own number. A bare search for Numero would also pick up
// others, such as an address number, and report false duplicates.
const char* const kXPathNumerosRps =
    "//*[local-name()=\"ListaRps\"]/*[local-name()=\"Rps\"]/*[local-name()=\"InfDeclaracaoPrestacaoServico\"]"
    "/*[local-name()=\"Rps\"]/*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"Numero\"]";
const char* const kDuplicidade =
    "Não foi possível assinar o XML pois existe duplicidade nos números do RPS do Lote. Verifique o XML e tente "
    "novamente.";

// For plain values only. Fragments that are already XML, such as the document block, the prestador
// or a signed order, must skip it, or their tags would arrive as text.
std::string texto(const std::string& aValor) { return fb::engine::EscaparXml(aValor); }

// A template of the city without its line breaks, filled with the values in order.
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  // Line breaks are removed from the template before filling, so breaks inside the values stay.
  // Values are matched by position: an optional one that is empty must still be passed, or the
  // later ones shift.
  return TqbkCustomNFSe::PreencherTemplateArgs(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                               aNome, aValores);
}

// The values every request starts with: IBGE code, environment, document block.
std::vector<std::string> cabecalho(TqbkCustomNFSe* aComponente) {
  // The order is fixed by the templates, and callers append their own values after these three.
  // The document block is already XML with its content escaped, so it goes in as it is.
  return {texto(aComponente->ObterCodigoIBGE()), CodigoAmbienteSafeWeb(aComponente),
          BlocoDocumentoSafeWeb(aComponente, aComponente->GetCNPJ())};
}

std::string prestador(TqbkCustomNFSe* aComponente) {
  return MontarPrestadorConsulta(aComponente, texto(aComponente->GetCNPJ()),
                                 texto(aComponente->GetInscricaoMunicipal()));
}

// The text of the request's first element of the local name (the message it carries); empty when
// there is none or the request does not load.
std::string textoDoElemento(const std::string& aXml, const std::string& aNome) {
  // The element's text is returned with its entities resolved, so a message carried as escaped XML
  // comes back as XML that can be parsed again. A request that does not parse gives an empty text
  // instead of an error, as it serves only to name logs.
  try {
    fb::engine::TqbkXPath doc;
    doc.LoadXML(aXml);
    return doc.SelectNode("//*[local-name()=\"" + aNome + "\"]") ? doc.GetNode().text() : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

// ---- the collection ------------------------------------------------------------------------------

TqbkLinhasColecao LinhasSafeWeb() {
  // The true flag lets a row replace the command already registered under its alias.
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_SafeWeb>(), true},
      {"AssinarXML", Comando<TqbkAssinarXmlEnvioSafeWeb>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsSafeWeb>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsSafeWeb>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeSafeWeb>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeSafeWeb>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeSafeWeb>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaSafeWeb>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSe_Quoin_SafeWeb>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeSafeWeb>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSe_SafeWeb>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSSafeWeb>(), true},
  };
}

void TqbkSafeWebCollection::RegisterItems() {
  // The base rows must come first: the rows added next replace those with the same alias, and the
  // other base commands stay available.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasSafeWeb());
}

// ---- routines of the unit --------------------------------------------------------------------------

std::string CodigoAmbienteSafeWeb(TqbkCustomNFSe* aComponente) {
  // Any environment other than homologation gives "1", so an unexpected value is sent as
  // production.
  return aComponente->GetAmbiente() == akHomologacao ? "2" : "1";
}

// The length is taken from the raw document, before escaping, and punctuation counts: 14 bare
// digits choose "Cnpj.xml", while the same number written with dots, slash and dash has 18
// characters and chooses "Cpf.xml".
std::string BlocoDocumentoSafeWeb(TqbkCustomNFSe* aComponente, const std::string& aDocumento) {
  const std::string nome = aDocumento.size() == 14 ? "Cnpj.xml" : "Cpf.xml";
  return TqbkCustomNFSe::PreencherTemplate(aComponente->LoadTemplate(nome), nome, texto(aDocumento));
}

// The parsed document is used only for the duplicate check; the Ids are written into the original
// text afterwards, so a refused lot is left untouched.
std::string AtribuirIdsRps(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  try {
    fb::engine::TqbkXPath doc;
    doc.LoadXML(aXml);
    // With no match or a single number there is nothing to compare, and the message goes straight
    // to the Id step.
    if (doc.SelectNodes(kXPathNumerosRps) && doc.GetNodeList().size() > 1) {
      std::vector<std::string> anteriores;
      for (const fb::xml::Node& numero : doc.GetNodeList()) {
        const std::string n = numero.text();
        // Each number is compared as exact text with those before it. For 10, 11, 10 the third
        // matches the first and the lot is refused; "1" and "01" count as different. Repeated
        // numbers would also give repeated "RPS_" Ids, which a signature could not tell apart.
        for (const std::string& a : anteriores)
          if (a == n) throw EqbkNFSeException(kDuplicidade);
        anteriores.push_back(n);
      }
    }
    // "RPS_" and the number of each declaration, an RPS without number refused before any Id is written.
    return desenvolve::GerarIdsRps(aXml, aComponente->GetConfiguracoesWebService().IdTag);
  } catch (const std::exception& e) {
    // Parse errors, missing numbers and the duplicate refusal all leave as one exception type,
    // keeping just the message text.
    throw EqbkNFSeException(e.what());
  }
}

// Only supplies the Ids. They have to be in the XML before signing, because each signature refers
// to its element by Id.
std::string TqbkQuoinSafeWeb::AssinarRpsComplementar(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  return AtribuirIdsRps(aComponente, aXml);
}

// ---- signing ---------------------------------------------------------------------------------------

void TqbkAssinarXmlEnvioSafeWeb::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  // The base configuration runs first so that the three settings below override whatever it chose.
  TqbkAssinar_ProxyNFSe_Quoin::ConfigurarAssinador(aAssinador, aComponente);
  aAssinador->ModoAssinatura2 = 3;
  aAssinador->ModoAssinatura = 0;
  aAssinador->XPathNoRps = kXPathDeclaracao;
}

// Attribute names are case-sensitive in XML, so both spellings are selected; which one the lot
// carries depends on the city's IdTag.
std::string TqbkAssinarXmlEnvioSafeWeb::RetornaXPathIdRps() {
  return "//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/@Id|//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]/"
         "@id";
}

std::string TqbkAssinarXmlEnvioSafeWeb::TratarCaracteres(const std::string& aXml, bool) { return aXml; }

// ---- the queries and the cancellation ------------------------------------------------------------

std::string TqbkConsultarLoteRpsSafeWeb::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string protocolo;
  // Read outside the wrapper below, so a missing protocol surfaces as the parameter check's own
  // error and before any template is loaded.
  Parametros().GetValueChecked("Protocolo", true, protocolo, std::string());
  return ComoExcecaoNFSe([&] {
    std::vector<std::string> valores = cabecalho(aComponente);
    valores.push_back(prestador(aComponente));
    valores.push_back(texto(protocolo));
    return EnveloparSoap(aComponente,
                         TratarXmlEntrada(aComponente, preencher(aComponente, RetornaNomeArquivoTemplate(), valores)));
  });
}

std::string TqbkConsultarNFSePorRpsSafeWeb::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero, serie, tipo;
  // Only the number is required. An absent series or type becomes an empty text that still fills
  // its place in the template.
  Parametros().GetValueChecked("NumeroRPS", true, numero, std::string());
  Parametros().GetValueChecked("SerieRPS", false, serie, std::string());
  Parametros().GetValueChecked("TipoRPS", false, tipo, std::string());
  return ComoExcecaoNFSe([&] {
    std::vector<std::string> valores = cabecalho(aComponente);
    // The prestador goes last here, after the RPS identification, whereas the lot query puts it
    // before the protocol. It is already XML and is not escaped again.
    for (const std::string& v : {texto(numero), texto(serie), texto(tipo), prestador(aComponente)}) valores.push_back(v);
    return EnveloparSoap(aComponente,
                         TratarXmlEntrada(aComponente, preencher(aComponente, RetornaNomeArquivoTemplate(), valores)));
  });
}

std::string TqbkConsultarNFSeSafeWeb::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  return ComoExcecaoNFSe([&] {
    std::vector<std::string> valores = cabecalho(aComponente);
    // The number is given twice because the service searches by range: note 123 is asked for as
    // 123 to 123.
    for (const std::string& v : {prestador(aComponente), texto(numero), texto(numero)}) valores.push_back(v);
    return EnveloparSoap(aComponente,
                         TratarXmlEntrada(aComponente, preencher(aComponente, RetornaNomeArquivoTemplate(), valores)));
  });
}

std::string TqbkConsultarNFSeSafeWeb::RetornaXPathNumeroNfse() { return "//*[local-name()=\"NumeroNfseInicial\"]"; }

// Works in two steps since the searched element lies inside the text of the carried message, out
// of reach of an XPath on the outer request. Without that message the identifier is empty.
std::string TqbkConsultarNFSeSafeWeb::ObterIdentificadorEnvio(const std::string& aXml) {
  const std::string mensagem = textoDoElemento(aXml, "consultarNfseFaixaEnvio");
  return mensagem.empty() ? std::string() : TextoXPathEnvio(mensagem, RetornaXPathNumeroNfse());
}

std::string TqbkCancelarNFSeSafeWeb::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  std::string numero;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string municipio = Parametros().GetValue("CodigoMunicipioIBGE");
  std::string codigo = Parametros().GetValue("CodigoCancelamento");
  std::string municipioExtras;
  LerParametroExtra(extras, "CodigoMunicipio", false, municipioExtras);
  municipioExtras = fb::trim(municipioExtras);
  try {
    // The first non-empty source wins: the parameter, then the trimmed Extras value, then the
    // city's own code.
    if (municipio.empty()) municipio = municipioExtras;
    if (municipio.empty()) municipio = aComponente->ObterCodigoIBGE();
    // Trimming is only for the comparison, so " 0 " also becomes the default; another code keeps
    // its spaces, and an empty one stays empty.
    if (fb::trim(codigo) == "0") codigo = RetornaCodigoCancelamentoPadrao();
    const std::string documento = BlocoDocumentoSafeWeb(aComponente, aComponente->GetCNPJ());
    // "C1" is the Id of the order, the one its signature refers to.
    const std::string pedido =
        preencher(aComponente, "CancelarNfseEnvio.xml",
                  {"C1", texto(numero), documento, texto(aComponente->GetInscricaoMunicipal()), texto(municipio),
                   texto(codigo)});
    const std::string assinado = AssinarPedidoCancelamento(aComponente, pedido);
    // The shared header values are not used here because they take the city's own code, while this
    // municipality may come from the caller and must match the one inside the order. The signed
    // order goes in unescaped, as the signer returned it.
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(),
                                    {texto(municipio), CodigoAmbienteSafeWeb(aComponente), documento, assinado});
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  } catch (const std::exception& e) {
    throw EqbkNFSeException(e.what());
  }
}

std::string TqbkCancelarNFSeSafeWeb::ObterIdentificadorEnvio(const std::string& aXml) {
  const std::string mensagem = textoDoElemento(aXml, "cancelarNfseEnvio");
  return mensagem.empty() ? std::string() : TqbkCancelarNFSeAbrasf::ObterIdentificadorEnvio(mensagem);
}

// ---- the register, the proxies ---------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeSafeWeb::ComandoNodeRps() {
  // In a 2.02 lot the outer Rps holds the declaration, which holds a second Rps with the
  // identification. Selecting the declaration gives one node per RPS, where selecting Rps would
  // give two.
  return "//*[local-name()=\"Rps\"]//*[local-name()=\"InfDeclaracaoPrestacaoServico\"]";
}

// The lot is the fourth value and is inserted as it stands, since escaping or altering it here
// would change signed content.
std::string TqbkEnviar_ProxyNFSeSafeWeb::EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  std::vector<std::string> valores = cabecalho(aComponente);
  valores.push_back(aXml);
  return preencher(aComponente, RetornaNomeArquivoTemplate(), valores);
}

void TqbkEnviarLoteRPSSafeWeb::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  ChavesRpsAbrasf2x(aXml, aChaves);
}

// Raises at once, before reading a parameter or sending anything. Its own exception type lets a
// caller tell an unsupported operation from a failed send.
void TqbkEnviarSincrono_ProxyNFSe_SafeWeb::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeEnvioSincronoInexistente("Envio Síncrono de NFS-e não disponível para este padrão");
}

}  // namespace fb::nfse::safeweb
