/*
 * Drives a municipal NFS-e service with message templates of its own through the ABRASF 1.x
 * commands. The inherited registration runs first and LinhasMemory is then laid over it. The
 * messages built here are templates filled with four values in a fixed order: the lot, protocol or
 * number, then the IBGE code, the CNPJ and the password taken from "Extras". Proxy commands copy
 * their parameters, "Extras" included, into the plain commands they look up by name. Replies lose
 * their escaped CDATA markers and are read by XPaths that ignore namespaces; the last class
 * repairs the escaping of the note's XML for the register.
 */
#include "fiscal/nfse/providers/qbkMemoryCollection.h"

#include <string>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeException.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkSaatriCollection.h"
#include "fiscal/nfse/providers/qbkSinSoftCollection.h"
#include "fiscal/nfse/providers/qbkWebIss20Collection.h"

namespace fb::nfse::memory {

namespace {

const char* const kDeclaracaoIso = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";

// The password of the Extras ("Senha", required) as XML text; the part that carries it,
// hashValidador, is a secret of the run.
std::string senha(TqbkCollectionItem& aItem) {
  // The secret is registered before the password is handed back, so it is known before a message
  // can contain it. The result is already escaped: escaping it again would turn "&amp;" into
  // "&amp;amp;".
  std::string s;
  LerParametroExtra(aItem.Parametros().GetValue("Extras"), "Senha", true, s);
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("hashValidador"));
  return fb::xml::escapeText(s);
}

// A message of the provider: the template without its line breaks, filled with the first value,
// the city's IBGE code, the CNPJ and the password (each as XML text).
std::string mensagem(TqbkSOAPItem& aItem, TqbkCustomNFSe* aComponente, const std::string& aValor,
                     const std::string& aSenha) {
  // The list follows the order of the template's placeholders, so a change here needs the same
  // change in each template. The lot cannot go this way, because escaping the first value would
  // turn its tags into text.
  return webiss20::PreencherSemQuebras(aComponente, aItem.RetornaNomeArquivoTemplate(),
                                       {fb::xml::escapeText(aValor), fb::xml::escapeText(aComponente->ObterCodigoIBGE()),
                                        fb::xml::escapeText(aComponente->GetCNPJ()), aSenha});
}

// What the sending, note, RPS and cancellation commands make of a reply: the markers, then every
// "]]&gt;" once more.
std::string limparResposta(const std::string& aResposta) {
  // Removing a marker can join its neighbours into a new one: "]]]]&amp;gt;&gt;" loses its inner
  // "]]&amp;gt;" in the last round and becomes "]]&gt;", which this further pass takes out.
  return fb::replaceAll(LimparMarcadoresCData(aResposta), "]]&gt;", "");
}

// True when the reply's status is "true" (any case; blanks around it aside).
bool statusVerdadeiro(const std::string& aResposta) {
  // Anything else, an empty value included, counts as a refusal; " TRUE " passes.
  return fb::iequals(fb::trim(webiss20::ValorXPath(aResposta, "//*[local-name()=\"status\"]")), "true");
}

}  // namespace

// Takes out the opening and closing markers escaped once or twice and keeps what they enclose:
// "&lt;![CDATA[abc]]&gt;" becomes "abc". An unescaped "<![CDATA[" is not in the list and stays.
// The once-escaped opening is no part of the twice-escaped one, so no round leaves half a marker
// behind.
std::string LimparMarcadoresCData(const std::string& aResposta) {
  std::string r = aResposta;
  for (const char* marca : {"&lt;![CDATA[", "&amp;lt;![CDATA[", "]]&gt;", "]]&amp;gt;"}) r = fb::replaceAll(r, marca, "");
  return r;
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasMemory() {
  // The names are the keys by which commands find one another: the note query proxy asks for
  // "ConsultarNFSe" and the cancellation proxy for its own command name, so renaming a row breaks
  // its callers. Two proxies come from other providers' collections and are used unchanged.
  return {
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaMemory>(), true},
      {"AssinarXML_ViaProxy", Comando<saatri::TqbkAssinar_ProxyNFSeSaatri>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeMemory>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeMemory>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSMemory>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsMemory>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeMemory>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsMemory>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<sinsoft::TqbkConsultarNFSePorRPS_ProxyNFSeSinSoft>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeMemory>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeMemory>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeMemory>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeMemory>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeMemory>(), true},
  };
}

void TqbkMemoryCollection::RegisterItems() {
  // This has to come first: the rows below replace commands of the same name, and a name they
  // don't mention keeps its ABRASF command.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasMemory());
}

// ---- the lot ------------------------------------------------------------------------------------------

std::string TqbkRetornaStringQuebraDeLinhaMemory::RetornaQuebraDeLinhaPadrao() { return "&lt;br /&gt;"; }

// Puts the lot where mensagem puts its escaped first value; the other three keep their places. The
// password comes escaped from senha and goes in as it is.
std::string TqbkEnviar_ProxyNFSeMemory::EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  const std::string s = senha(*this);
  // The lot goes as it is (a CDATA section of the template holds it): only the other values are text.
  return webiss20::PreencherSemQuebras(aComponente, RetornaNomeArquivoTemplate(),
                                       {aXml, fb::xml::escapeText(aComponente->ObterCodigoIBGE()),
                                        fb::xml::escapeText(aComponente->GetCNPJ()), s});
}

std::string TqbkEnviar_ProxyNFSeMemory::RetornaXPathProtocolo() { return "//*[local-name()=\"protocolo\"]"; }

// Gives an empty protocol unless the status is true, so a refused lot never yields one even if its
// reply has a "protocolo" element. The inner reply is unpacked from its CDATA first, since the
// XPaths can't see elements inside character data, and the "&#xD;" carriage returns are dropped
// before it is parsed.
std::string TqbkEnviar_ProxyNFSeMemory::ObterProtocolo(const std::string& aResposta) {
  return ComoExcecaoNFSe([&] {
    const std::string r = fb::replaceAll(ExtrairCData(aResposta), "&#xD;", "");
    if (!statusVerdadeiro(r)) return std::string();
    return webiss20::ValorXPath(r, RetornaXPathProtocolo());
  });
}

// Refuses before any parameter is read. The row must stay registered, or the name would still lead
// to the inherited synchronous send.
void TqbkEnviarSincrono_ProxyNFSeMemory::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Envio Síncrono não disponível.\rUse o serviço de Envio Assíncrono.");
}

std::string TqbkEnviarLoteRPSMemory::TratarXmlEntrada(TqbkCustomNFSe*, const std::string& aXml) {
  return TratarCaracteres(aXml, true);
}

std::string TqbkEnviarLoteRPSMemory::TratarRespostaServidor(TqbkCustomNFSe*, const std::string& aResposta) {
  return limparResposta(aResposta);
}

void TqbkEnviarLoteRPSMemory::GerarPonteirosRps(TqbkCustomNFSe*, const std::string& aRequisicao,
                                                const std::string& aResposta) {
  // A lot that was not accepted leaves no pointer files.
  if (!statusVerdadeiro(fb::replaceAll(aResposta, "&#xD;", ""))) return;
  std::vector<std::string> chaves;
  // The keys come from the request, not the reply. The template holds the lot in a CDATA section,
  // so it must be taken out before its RPS can be found as elements.
  ObterChavesRps(ExtrairCData(aRequisicao), chaves);
  GerarArquivosPonteiro(GetArquivoLogEnvio(), chaves);
}

// ---- the lot query ----------------------------------------------------------------------------------

TqbkConsultarLoteRpsMemory::TqbkConsultarLoteRpsMemory()
    : TqbkConsultarLoteRpsAbrasf({"ConsultarLoteRps", "consultar_lote_rps_", "", "ConsultarLoteRPS.xml", 2,
                                  std::vector<std::string>{"Protocolo", "Extras"},
                                  "//*[local-name()=\"protocolo\"]"}) {}

// Protocol and password are read ahead of the ComoExcecaoNFSe block, so a failure in reading them
// does not pass through it; in the note query and the cancellation those reads happen inside.
std::string TqbkConsultarLoteRpsMemory::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string protocolo;
  Parametros().GetValueChecked("PROTOCOLO", true, protocolo, std::string());
  const std::string s = senha(*this);
  return ComoExcecaoNFSe([&] { return EnveloparSoap(aComponente, mensagem(*this, aComponente, protocolo, s)); });
}

std::string TqbkConsultarLoteRpsMemory::TratarRespostaServidor(TqbkCustomNFSe*, const std::string& aResposta) {
  return LimparMarcadoresCData(aResposta);
}

// Points at the note's XML, not at a number: ClassificarRetornoLote takes a value here as proof
// that the note was issued.
std::string TqbkConsultarLote_ProxyNFSeMemory::RetornaXPathNumeroNfseLote() {
  return "//*[local-name()=\"notas\"]/*[local-name()=\"nota\"]/*[local-name()=\"xml\"]";
}

std::string TqbkConsultarLote_ProxyNFSeMemory::RetornaXPathCodigoErro() {
  return "//*[local-name()=\"erros\"]/*[local-name()=\"erro\"]";
}

// A reply without a note whose "aviso" reads "Lote na fila de processamento" (any case) ends as
// "ListaErros" with situation "2", even if it also lists errors. With a note present, the notice
// is ignored.
void TqbkConsultarLote_ProxyNFSeMemory::ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                               std::string& aTipo, std::string& aSituacao) {
  // An issued note wins; a notice that the lot waits in the queue comes before the errors.
  if (!webiss20::TemValor(aXml, RetornaXPathNumeroNfseLote()) &&
      fb::ifind(webiss20::ValorXPath(aXml, "//*[local-name()=\"avisos\"]/*[local-name()=\"aviso\"]"),
                "fila de processamento") != std::string::npos) {
    aTipo = "ListaErros";
    aSituacao = "2";
    return;
  }
  // Issued notes, plain errors and whatever else the reply holds are left to the inherited rules.
  TqbkConsultarLote_ProxyNFSeAbrasf::ClassificarRetornoLote(aComponente, aXml, aTipo, aSituacao);
}

// ---- the queries and the cancellation ------------------------------------------------------------------

TqbkConsultarNFSePorRpsMemory::TqbkConsultarNFSePorRpsMemory()
    : TqbkConsultarNFSePorRpsAbrasf({"ConsultarNFsePorRps", "consultar_nfse_rps_", "", "ConsultarNfsePorRps.xml", 3,
                                     std::vector<std::string>{"NumeroRPS", "SerieRPS", "TipoRPS", "Extras"},
                                     "//*[local-name()=\"numeroRPS\"]"}) {}

// Only the RPS number goes into the message; the series and type are accepted as parameters but
// not read here.
std::string TqbkConsultarNFSePorRpsMemory::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string numero = Parametros().GetValue("NumeroRPS");
  return ComoExcecaoNFSe([&] {
    const std::string s = senha(*this);
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, mensagem(*this, aComponente, numero, s)));
  });
}

// The qualified call goes straight to the general SOAP rule and bypasses any rule of the ABRASF
// class in between.
std::string TqbkConsultarNFSePorRpsMemory::ObterIdentificadorEnvio(const std::string& aXml) {
  return TqbkSOAPItem::ObterIdentificadorEnvio(aXml);
}

std::string TqbkConsultarNFSePorRpsMemory::TratarRespostaServidor(TqbkCustomNFSe*, const std::string& aResposta) {
  return limparResposta(aResposta);
}

TqbkConsultarNFSeMemory::TqbkConsultarNFSeMemory()
    : TqbkConsultarNFSeAbrasf({"ConsultarNFSe", "consultar_nfse_", "", "ConsultarNfse.xml", 4,
                               std::vector<std::string>{"NumeroNFSe", "Extras"}, "//*[local-name()=\"numeroNFSE\"]"}) {}

std::string TqbkConsultarNFSeMemory::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return ComoExcecaoNFSe([&] {
    const std::string numero = Parametros().GetValue("NumeroNFSe");
    const std::string s = senha(*this);
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, mensagem(*this, aComponente, numero, s)));
  });
}

std::string TqbkConsultarNFSeMemory::ObterIdentificadorEnvio(const std::string& aXml) {
  return TqbkSOAPItem::ObterIdentificadorEnvio(aXml);
}

std::string TqbkConsultarNFSeMemory::TratarRespostaServidor(TqbkCustomNFSe*, const std::string& aResposta) {
  return limparResposta(aResposta);
}

void TqbkConsultarNota_ProxyNFSeMemory::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls the root class directly, so the ABRASF proxy's own execution does not run; the steps
  // below take its place.
  TqbkCollectionItem::InternalExecute(aComponente);
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSe");
  consulta->Parametros().SetValue("NumeroNFSe", Parametros().GetValue("NumeroNota"));
  // The query reads "Senha" from its own "Extras", so this copy must come before it runs.
  consulta->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
  consulta->InternalExecute(aComponente);
  // Callers read the proxy's response, so the inner command's reply is handed over once it has
  // finished.
  SetResponse(consulta->GetResponse());
}

void TqbkCancelarNota_ProxyNFSeMemory::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem* cancelar = aComponente->ObterComando(RetornaComandoCancelamento());
  // The whole key is the number: the provider's keys have no other part.
  cancelar->Parametros().SetValue("NumeroNFSe", Parametros().GetValue("ChaveNota"));
  // CancelarNFSe takes the required password from here; without the copy it would have none.
  cancelar->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
}

std::string TqbkCancelarNota_ProxyNFSeMemory::RetornaXPathSucessoCancelamento() {
  return "//*[local-name()=\"confirmacoes\"]/*[local-name()=\"confirmacao\"]";
}

std::string TqbkCancelarNota_ProxyNFSeMemory::RetornaXPathMensagemRetorno() {
  return "//*[local-name()=\"erros\"]/*[local-name()=\"erro\"]";
}

// Failure reason and return message share one path, so a change to the error list is made once.
std::string TqbkCancelarNota_ProxyNFSeMemory::XmlSelectMotivoFalhaCancelamento() { return RetornaXPathMensagemRetorno(); }

TqbkCancelarNFSeMemory::TqbkCancelarNFSeMemory()
    : TqbkCancelarNFSeAbrasf({"CancelarNFSe", "cancelar_nfse_", "", "CancelarNfse.xml", 5,
                              std::vector<std::string>{"NumeroNFSe", "Extras"}, "//*[local-name()=\"numeroNFSE\"]"}) {}

std::string TqbkCancelarNFSeMemory::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return ComoExcecaoNFSe([&] {
    const std::string numero = Parametros().GetValue("NumeroNFSe");
    // A number of blanks alone is refused too, before the password is read or a message built. The
    // trim serves the test only: the number is sent as given.
    if (fb::trim(numero).empty()) throw EqbkNFSeException("Erro ao obter valor da chave do Cancelamento de NFSe");
    const std::string s = senha(*this);
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, mensagem(*this, aComponente, numero, s)));
  });
}

std::string TqbkCancelarNFSeMemory::ObterIdentificadorEnvio(const std::string& aXml) {
  return TqbkSOAPItem::ObterIdentificadorEnvio(aXml);
}

std::string TqbkCancelarNFSeMemory::TratarRespostaServidor(TqbkCustomNFSe*, const std::string& aResposta) {
  return limparResposta(aResposta);
}

// ---- GerarRegisterXml ------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeMemory::NormalizarInfNfse(const std::string& aXml) {
  // The deeper form must go first. "&amp;amp;lt;" becomes "&lt;" here, and "&amp;lt;" becomes the
  // same on the next line, so both depths reach DesescaparXml alike. In the reverse order the
  // first would still be "&amp;lt;" there.
  std::string x = SubstituirSemCaixa(aXml, "&amp;amp;", "&");
  x = SubstituirSemCaixa(x, "&amp;", "&");
  x = TqbkCustomNFSe::DesescaparXml(x);
  // Makes bare ampersands valid XML again, "A & B" giving "A &amp; B". Entities still standing
  // change as well, "&Atilde;" to "&amp;Atilde;", which is the form the letter table below
  // expects.
  x = fb::replaceAll(x, "&", "&amp;");
  // XML allows a declaration only at the very start of a document, so one embedded in the note
  // would stop it from parsing. It can be matched only now that its brackets are unescaped.
  x = SubstituirSemCaixa(x, kDeclaracaoIso, "");
  // Must precede the escaping of the description, which would otherwise turn the break into the
  // text "&lt;br /&gt;".
  x = fb::replaceAll(x, "<br />", "\n");
  // The description is text: its brackets are escaped where the text is found.
  const std::string abre = "<Discriminacao>", fecha = "</Discriminacao>";
  // Without the opening or closing tag the text is left alone; only the first description is
  // looked at.
  if (const auto i = x.find(abre); i != std::string::npos) {
    const auto inicio = i + abre.size();
    if (const auto f = x.find(fecha, inicio); f != std::string::npos) {
      const std::string texto = x.substr(inicio, f - inicio);
      // An empty description has nothing to escape and would give replaceAll an empty search
      // string.
      if (!texto.empty()) {
        // "<5cm>" becomes "&lt;5cm&gt;". Ampersands were escaped earlier; doing that after this
        // step would spoil the new entities into "&amp;lt;".
        const std::string escapado = fb::replaceAll(fb::replaceAll(texto, "<", "&lt;"), ">", "&gt;");
        x = fb::replaceAll(x, texto, escapado);
      }
    }
  }
  // Letters encoded twice (UTF-8 read as ISO-8859-1, then as entities): written as UTF-8.
  static const std::pair<const char*, const char*> kLetras[] = {
      {"&amp;Atilde;&amp;sect;", "ç"}, {"&amp;Atilde;&amp;shy;", "í"},    {"&amp;Atilde;&amp;ordf;", "ê"},
      {"&amp;Atilde;&amp;cent;", "â"}, {"&amp;Atilde;&amp;acute;", "ô"}, {"&amp;Atilde;&amp;iexcl;", "á"},
      {"&amp;Atilde;&amp;pound;", "ã"},
  };
  // For example, "&Atilde;&sect;" left in the note was made "&amp;Atilde;&amp;sect;" above and
  // becomes "ç" here. A pair missing from the table stays as it is.
  for (const auto& [de, para] : kLetras) x = fb::replaceAll(x, de, para);
  return x;
}

// Drops the ISO declaration, plain or escaped twice, before the inherited step sees the text.
// Unlike NormalizarInfNfse, it matches the exact case.
std::string TqbkGerarRegisterXmlNFSeMemory::SubstituirQuebrasDeLinha(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  std::string x = fb::replaceAll(aXml, kDeclaracaoIso, "");
  x = fb::replaceAll(x, "&amp;lt;?xml version=&amp;quot;1.0&amp;quot; encoding=&amp;quot;ISO-8859-1&amp;quot;?&amp;gt;", "");
  return TqbkGerarRegisterXmlNFSeAbrasf::SubstituirQuebrasDeLinha(aComponente, x);
}

}  // namespace fb::nfse::memory
