/*
 * Implements a collection in which the lot and the cancellation share one SOAP template, filled
 * with the password from Extras, the message and a type, "5" or "4". Only synchronous sending is
 * offered: the generation proxy insists on it, the signing proxy hands the XML back, and the
 * asynchronous send and the query proxies just throw. After a send that yields a note number,
 * pointer files are written that link each RPS to the send log. The register later follows them to
 * put the original RPS beside each note, so both sides must build their keys alike, through
 * PartesChaveObaratec.
 */
#include "fiscal/nfse/providers/qbkObaratecCollection.h"

#include <filesystem>

#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"

namespace fb::nfse::obaratec {

namespace {

const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";
// The selections test local-name(), so they match whatever prefix or namespace the document uses.
// The comparison is case-sensitive.
const char* const kXPathEmissaoNota = "//*[local-name()=\"EmissaoNota\"]";
const char* const kXPathNumeroNfse = "//*[local-name()=\"NumeroNfse\"]";
const char* const kXPathAnswer = "//*[local-name()=\"Header\"]/@Answer";
// Searched for inside the Answer attribute, so text before or after it doesn't prevent a match.
const char* const kSucessoCancelamento = "Cancelada(s) com Sucesso!";

// Line breaks are removed before the template is filled, so breaks that belong to the inserted
// values are kept.
std::string Modelo(TqbkCustomNFSe* aComponente, const std::string& aNome) {
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome));
}

// The result starts out empty, and callers take an empty string to mean that the entry has no
// usable value.
std::string Extra(TqbkCollectionItem& aItem, const char* aNome) {
  std::string v;
  LerParametroExtra(aItem.Parametros().GetValue("Extras"), aNome, false, v);
  return v;
}

}  // namespace

// Both request builders get the password here, never from Extras directly. That keeps the masking
// below in force before an envelope containing the password exists.
std::string LerSenha(const std::string& aExtras) {
  std::string senha;
  LerParametroExtra(aExtras, "Senha", true, senha);
  senha = fb::trim(senha);
  // The password travels in every request, in the envelope's Senha: the run's logs and messages
  // mask that element.
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("Senha"));
  return senha;
}

// The three values fill the template by position: password, message, type. Only the password is
// escaped here; the message goes in as the caller prepared it.
std::string EnvelopeObaratec(TqbkCustomNFSe* aComponente, const std::string& aSenha, const std::string& aXml,
                             const std::string& aTipo) {
  const std::string nome = "envelope_soap.xml";
  // The password goes in as XML text.
  return TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome), nome, EscaparXml(aSenha), aXml, aTipo);
}

// Registration and RPS number form two separate groups of one part each: "123" and "45" give
// {{"123"}, {"45"}}. ObterChavesRps uses this when pointer files are written and ObterChaveRps
// when they are looked up, so a change made for one side alone would leave the files unfindable.
fb::engine::PartesChavePonteiro PartesChaveObaratec(const std::string& aInscricao, const std::string& aIdentificador) {
  return {{aInscricao}, {aIdentificador}};
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasObaratec() {
  // Some proxies, such as "Enviar_ViaProxy" and "ConsultarLote_ViaProxy", are listed only so that
  // a call to them ends in a clear refusal.
  return {
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaOBaratec>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSOBaratec>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeOBaratec>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeOBaratec>(), true},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlOBaratec>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeOBaratec>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeOBaratec>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeOBaratec>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeOBaratec>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeOBaratec>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeOBaratec>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeOBaratec>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeOBaratec>(), true},
  };
}

void TqbkObaratecCollection::RegisterItems() {
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasObaratec());
}

// This is XML's character reference for a carriage return. GerarPonteirosRps strips the same text
// from a reply, so the two belong together.
std::string TqbkRetornaStringQuebraDeLinhaOBaratec::RetornaQuebraDeLinhaPadrao() { return "&#xD;"; }

// ---- EnviarLoteRPS ---------------------------------------------------------------------------------

void TqbkEnviarLoteRPSOBaratec::RegisterParams() {
  TqbkEnviarLoteRPSAbrasf22::RegisterParams();
  // Needed because the envelope's password is taken from this command's own Extras.
  Parametros().RegistrarParametro("Extras", "");
}

std::string TqbkEnviarLoteRPSOBaratec::EnveloparSoap(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  const std::string senha = LerSenha(Parametros().GetValue("Extras"));
  // TratarCaracteres is applied to the lot alone, before it enters the template, so the envelope's
  // own markup isn't touched. Type "5" marks the lot, as "4" marks the cancellation.
  return EnvelopeObaratec(aComponente, senha, TratarCaracteres(aXml, true), "5");
}

// Used both for the log identifier and for the pointer keys, so the two always refer to the same
// attribute.
std::string TqbkEnviarLoteRPSOBaratec::RetornaAtributoChave() { return "NumeroRps"; }

std::string TqbkEnviarLoteRPSOBaratec::ObterIdentificadorEnvio(const std::string& aXml) {
  std::string valor;
  try {
    // To a parser, CDATA content is plain text, so the section is opened first or EmissaoNota
    // would not be found as an element. A lot with NumeroRps="45" gives "45".
    LerValorXPath(fb::engine::RemoveCData(aXml), std::string(kXPathEmissaoNota) + "/@" + RetornaAtributoChave(), valor);
  } catch (const std::exception&) {
    // An identifier that can't be read is left empty instead of stopping the send.
    return {};
  }
  return valor;
}

void TqbkEnviarLoteRPSOBaratec::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  // Keys left from an earlier use of the vector are dropped first. A lot without EmissaoNota
  // therefore gives an empty list, while a document that fails to load raises its exception to the
  // caller.
  aChaves.clear();
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  if (!doc.SelectNodes(kXPathEmissaoNota)) return;
  const std::string atributo = RetornaAtributoChave();
  for (const fb::xml::Node& rps : doc.GetNodeList()) {
    // Each RPS by its own attributes: one without them has no key (and no pointer file), so it can
    // never be given another RPS's key.
    const std::string inscricao = rps.attribute("InscricaoMunicipal").value_or("");
    const std::string numero = rps.attribute(atributo).value_or("");
    if (inscricao.empty() || numero.empty()) {
      // The exception object is built but not thrown: the loop moves on, and the remaining RPS of
      // the lot still get their keys.
      EqbkNFSeXmlInvalidoServico registro(fb::formatMessage(
          "Erro ao gerar arquivos-ponteiros: o RPS não tem os atributos InscricaoMunicipal e %s", atributo));
      continue;
    }
    aChaves.push_back(fb::engine::ChavePonteiro(PartesChaveObaratec(inscricao, numero)));
  }
}

void TqbkEnviarLoteRPSOBaratec::GerarPonteirosRps(TqbkCustomNFSe*, const std::string& aRequisicao,
                                                  const std::string& aResposta) {
  const std::string resposta = fb::replaceAll(aResposta, "&#xD;", "");
  fb::engine::TqbkXPath doc;
  try {
    doc.LoadXML(resposta);
  } catch (const std::exception&) {
    // A reply that isn't XML can't show an issued note, so no pointer is written and the send
    // itself isn't failed.
    return;
  }
  // The note number's element, even empty, tells an issued lot.
  if (!doc.SelectNode(RetornaXPathNumeroNfseEnvio())) return;
  std::vector<std::string> chaves;
  // The keys come from the request, since that is where each RPS has its registration and number.
  // It is passed without CDATA for the same reason as in ObterIdentificadorEnvio.
  ObterChavesRps(fb::engine::RemoveCData(aRequisicao), chaves);
  // Every key of the lot leads to the same send log; ObterChaveRps later picks the right RPS out
  // of it.
  GerarArquivosPonteiro(GetArquivoLogEnvio(), chaves);
}

std::string TqbkEnviarLoteRPSOBaratec::NormalizarRetornoEnvio(TqbkCustomNFSe*, const std::string& aResposta) {
  // The reply may carry its content as text, such as "&lt;NumeroNfse&gt;". Unescaping turns that
  // into elements which selections can find.
  return DesescaparXml(aResposta);
}

std::string TqbkEnviarLoteRPSOBaratec::RetornaXPathNumeroNfseEnvio() { return kXPathNumeroNfse; }

// ---- CancelarNFSe ----------------------------------------------------------------------------------

void TqbkCancelarNFSeOBaratec::RegisterParams() {
  TqbkCancelarNFSeAbrasf22::RegisterParams();
  // This service's cancellation template takes the RPS number in addition to the note number, so
  // the inherited parameters aren't enough.
  Parametros().RegistrarParametro("NumeroRPS", "");
}

std::string TqbkCancelarNFSeOBaratec::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numeroNfse, numeroRps;
  Parametros().GetValueChecked("NumeroNFSe", true, numeroNfse, std::string());
  Parametros().GetValueChecked("NumeroRPS", true, numeroRps, std::string());
  std::string codigo = Parametros().GetValue("CodigoCancelamento");
  const std::string inscricao = aComponente->GetInscricaoMunicipal();
  return ComoExcecaoNFSe([&] {
    // Only a code that trims to "0" is replaced, here by "1012". Any other value goes into the
    // request as given.
    if (fb::trim(codigo) == "0") codigo = RetornaCodigoCancelamentoPadrao();
    const std::string nome = "CancelarNfse.xml";
    // The order is fixed by the template: RPS number, registration, note number, code. Note that
    // the RPS number comes before the note number, the reverse of the key order in the
    // cancellation proxy.
    const std::string xml = TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome), nome, numeroRps, inscricao,
                                                              numeroNfse, codigo);
    const std::string senha = LerSenha(Parametros().GetValue("Extras"));
    return EnvelopeObaratec(aComponente, senha, xml, "4");
  });
}

std::string TqbkCancelarNFSeOBaratec::ComandoIdentificadorCancelamento() { return "//*[local-name()=\"NumeroNota\"]"; }

std::string TqbkCancelarNFSeOBaratec::RetornaCodigoCancelamentoPadrao() { return "1012"; }

// ---- small commands ----------------------------------------------------------------------------------

void TqbkCorrigeCaracteresXmlOBaratec::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkXMLItem::InternalExecute(aComponente);
  std::string xml = Parametros().GetValue("XML");
  // Opens CDATA only where there is some; other XML is answered unchanged, and a response is set
  // either way.
  if (fb::ifind(xml, "<![CDATA[") != std::string::npos) xml = fb::engine::RemoveCData(xml);
  SetResponse(xml);
}

void TqbkGerarXMLPorTX2_ProxyNFSeOBaratec::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Checked before the base runs, so nothing is generated for a lot that could only be sent
  // asynchronously.
  if (!EnvioSincronoExtras(Parametros().GetValue("Extras")))
    throw EqbkNFSeOperacaoIndisponivelException("Geração de XML Assíncrono indisponível para o padrão " +
                                                aComponente->GetConfiguracoesWebService().CollectionName);
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf22::InternalExecute(aComponente);
}

std::string TqbkGerarXMLPorTX2_ProxyNFSeOBaratec::RealizarDelimitacaoLoteRps(const std::string& aXml) {
  std::string delimitador = Extra(*this, "Delimitador");
  // "Delimitador" wins over "DelimitadorRps"; with neither, the XML is returned untouched.
  if (delimitador.empty()) delimitador = Extra(*this, "DelimitadorRps");
  if (delimitador.empty()) return aXml;
  std::string xml = aXml;
  // The delimiter goes before the first note, between neighbours and after the last one. With "|",
  // two notes become <Nfse>|note 1|note 2|</Nfse>. The counts 18 and 21 are the lengths of the
  // searched texts and must change with them. The matches are literal, so whitespace between the
  // tags prevents an insertion.
  if (const auto p = xml.find("<Nfse><EmissaoNota"); p != std::string::npos)
    xml.replace(p, 18, "<Nfse>" + delimitador + "<EmissaoNota");
  xml = fb::replaceAll(xml, "</EmissaoNota><EmissaoNota", "</EmissaoNota>" + delimitador + "<EmissaoNota");
  if (const auto p = xml.find("</EmissaoNota></Nfse>"); p != std::string::npos)
    xml.replace(p, 21, "</EmissaoNota>" + delimitador + "</Nfse>");
  return xml;
}

void TqbkAssinar_ProxyNFSeOBaratec::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // No signature is added: the proxy answers with the XML it received, so callers can keep the
  // usual sequence of generate, sign and send.
  SetResponse(Parametros().GetValue("XML"));
}

// ---- EnviarSincrono_ViaProxy -----------------------------------------------------------------------

void TqbkEnviarSincrono_ProxyNFSeOBaratec::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // Extras must travel along with the lot, because the send command takes the password from it.
  RepassarAoEnvio(aComponente, Parametros().GetValue("XML"), Parametros().GetValue("Extras"));
}

std::string TqbkEnviarSincrono_ProxyNFSeOBaratec::MontarRetornoSincrono(TqbkCustomNFSe* aComponente,
                                                                       const std::string& aResposta,
                                                                       TqbkCollectionItem* aComando) {
  // Unescaped before the search, as an escaped reply would have no NumeroNfse element to select.
  const std::string resposta = DesescaparXml(aResposta);
  std::string numero;
  bool achado = false;
  try {
    fb::engine::TqbkXPath doc;
    doc.LoadXML(resposta);
    // Only the element's presence counts, not its value. A reply that doesn't load is treated like
    // one without the element and goes to RetornoSemProtocolo.
    achado = doc.SelectNode(kXPathNumeroNfse);
  } catch (const std::exception&) {
    achado = false;
  }
  if (achado) return MontarRetornoEnvioSincrono(aComponente, resposta);
  return RetornoSemProtocolo(aComando);
}

std::string TqbkEnviarSincrono_ProxyNFSeOBaratec::MontarRetornoEnvioSincrono(TqbkCustomNFSe* aComponente,
                                                                            const std::string& aResposta) {
  // Without the header option in Extras, the caller gets the service's reply with nothing added
  // around it.
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return aResposta;
  // Only the root element is kept because the text is placed inside another document, where an XML
  // declaration would not be allowed.
  const std::string xml = ObterElementoRaiz(RestaurarQuebrasDeLinha(aComponente, aResposta));
  std::string numero;
  bool notas = false;
  try {
    fb::engine::TqbkXPath doc;
    doc.LoadXML(xml);
    notas = doc.SelectNode(RetornaXPathNumeroNfseSincrono());
  } catch (const std::exception&) {
    notas = false;
  }
  // A reply with a NumeroNfse element is labelled "LoteNotas"; one without it, or one that fails
  // to load, is labelled "ListaErros".
  return fb::formatMessage(
      "<EnviarLoteSincrono><Header><TipoRetorno>%s</TipoRetorno></Header><EnvioLoteSincrono>%s</EnvioLoteSincrono></EnviarLoteSincrono>",
      std::string(notas ? "LoteNotas" : "ListaErros"), xml);
}

// Must stay the same selection that MontarRetornoSincrono uses directly; otherwise a reply
// accepted there as issued could be labelled "ListaErros" here.
std::string TqbkEnviarSincrono_ProxyNFSeOBaratec::RetornaXPathNumeroNfseSincrono() { return kXPathNumeroNfse; }

// ---- CancelarNota_ViaProxy -------------------------------------------------------------------------

void TqbkCancelarNota_ProxyNFSeOBaratec::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem* cancelar = aComponente->ObterComando(RetornaComandoCancelamento());
  // The key's position 0 holds the note number and position 1 the RPS number. Extras is copied as
  // well, since the cancellation command reads the password from its own parameters.
  cancelar->Parametros().SetValue("NumeroNFSe", ObterValorChave(0));
  cancelar->Parametros().SetValue("NumeroRPS", ObterValorChave(1));
  cancelar->Parametros().SetValue("CodigoCancelamento", ObterCodigoCancelamento());
  cancelar->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
}

bool TqbkCancelarNota_ProxyNFSeOBaratec::CancelamentoSucesso(const std::string& aResposta) {
  std::string answer;
  // Both conditions are needed: the Header must have an Answer and its text must contain the
  // success phrase. A reply without Answer is no success.
  return LerValorXPath(aResposta, kXPathAnswer, answer) && fb::ifind(answer, kSucessoCancelamento) != std::string::npos;
}

bool TqbkCancelarNota_ProxyNFSeOBaratec::CancelamentoFalha(const std::string& aResposta) {
  // Defined as the exact opposite of success, so no reply is left undecided between the two.
  return !CancelamentoSucesso(aResposta);
}

std::string TqbkCancelarNota_ProxyNFSeOBaratec::ObterMotivoFalhaCancelamento(TqbkCustomNFSe*, const std::string& aResposta) {
  std::string answer;
  // A missing or empty Answer still yields a reason, "Erro"; otherwise the service's own text is
  // returned.
  if (!LerValorXPath(aResposta, kXPathAnswer, answer) || answer.empty()) return "Erro";
  return answer;
}

// ---- GerarRegisterXml --------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeOBaratec::RetornaAtributoRps() { return "NumeroRps"; }

std::string TqbkGerarRegisterXmlNFSeOBaratec::ComandoNodeRps() { return kXPathEmissaoNota; }

std::string TqbkGerarRegisterXmlNFSeOBaratec::ComandoNodeNfse() { return "//*[local-name()=\"nfse\"]"; }

// The parentheses make the index count through the whole document; without them, [2] would mean
// the second nfse within each parent. The %d stays in place for the later formatting, and XPath
// counts from 1.
std::string TqbkGerarRegisterXmlNFSeOBaratec::ComandoNodeNfsePorIndice() { return "(" + ComandoNodeNfse() + ")[%d]"; }

std::string TqbkGerarRegisterXmlNFSeOBaratec::ComandoSelecaoRpsChave() { return kXPathEmissaoNota; }

// The node and attribute names asked for are ignored: the value is always IdBloco of the nfse at
// that index, and empty when there is none. ObterChaveRps therefore gets IdBloco when it asks for
// NumeroRps, and matches it with the NumeroRps of the logged lot.
std::string TqbkGerarRegisterXmlNFSeOBaratec::ObterValorNo(fb::engine::TqbkXPath& aSelecao, const std::string&,
                                                           int aIndice, const std::string&) {
  const std::string xpath = fb::formatMessage("(" + ComandoNodeNfse() + ")[%d]/@IdBloco", aIndice);
  return aSelecao.SelectNode(xpath) ? aSelecao.GetNode().text() : std::string();
}

std::string TqbkGerarRegisterXmlNFSeOBaratec::GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                                   const std::string& aRpsLogEnvio) {
  // A named object, so that it lives until the method returns and spans all the records written
  // below.
  const TqbkLogsRpsLidos::Rodada rodada(LogsLidos(), aRpsLogEnvio);
  std::string texto = aXml;
  // Handles a reply escaped twice: "&amp;lt;nfse&amp;gt;" becomes "&lt;nfse&gt;" here and "<nfse>"
  // through DesescaparXml. The test keeps this from removing a level that a reply escaped once
  // doesn't have.
  if (fb::ifind(texto, "&amp;lt;") != std::string::npos) texto = fb::replaceAll(texto, "&amp;", "&");
  fb::engine::TqbkXPath selecao;
  // Each record queries its NFS-e by index: the reply's NFS-e are listed once, not once a record.
  selecao.SetIndexedSelections(true);
  selecao.LoadXML(DesescaparXml(texto));
  // Normalising is a second attempt, made only when the reply has no nfse element; the selections
  // that follow then run on the reloaded document.
  if (!selecao.SelectNode(ComandoNodeNfse())) selecao.LoadXML(NormalizarInfNfse(selecao.GetXML()));
  EscreverRegistros(aComponente, selecao, aRpsLogEnvio);
  return TratarXmlRegistro(XmlRegistro);
}

void TqbkGerarRegisterXmlNFSeOBaratec::ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao,
                                                     int aIndice, const std::string& aRpsLogEnvio) {
  // The Rps element is opened and closed even when no log is found, so a note without its RPS
  // still gets an empty element in the register.
  AbrirTag("Rps");
  const std::string inscricao = aComponente->GetInscricaoMunicipal();
  const std::string numero = ObterValorNo(aSelecao, "EmissaoNota", aIndice, RetornaAtributoRps());
  if (!inscricao.empty() && !numero.empty()) {
    try {
      // The log (the one handed over, or the lot's named by the pointer file) is read, taken out
      // of its CDATA and parsed once a run.
      const std::string* log = aRpsLogEnvio.empty() ? nullptr : &aRpsLogEnvio;
      // A log handed over by the caller takes precedence, and the pointer file isn't consulted
      // then.
      if (!log) {
        const std::string ponteiro =
            fb::engine::ArquivoPonteiro(aComponente->GetDiretorioXmlImpressao(), PartesChaveObaratec(inscricao, numero));
        std::error_code ec;
        // The overload with an error code doesn't throw, so an unreachable path counts as a
        // missing pointer and merely leaves Rps empty.
        if (!ponteiro.empty() && std::filesystem::is_regular_file(ponteiro, ec)) {
          // The pointer file holds the name of the log, not the RPS. Trimming removes a trailing
          // line break that would spoil the name.
          const std::string nome = fb::trim(GetKarstUtils().LerArquivo(ponteiro));
          if (!nome.empty()) log = LogsLidos().Texto(nome, GetKarstUtils());
        }
      }
      if (log && !log->empty()) {
        // CDATA is extracted unless the log already shows DescricaoObservacao as a tag and has no
        // CDATA marker; such a log is used as it stands.
        const std::string& mensagem = LogsLidos().Transformado(*log, "CDATA", [](const std::string& aLog) {
          if (fb::ifind(aLog, "<DescricaoObservacao>") == std::string::npos || fb::ifind(aLog, "<![CDATA[") != std::string::npos)
            return ExtrairCData(aLog);
          return aLog;
        });
        fb::engine::TqbkXPath& doc = LogsLidos().DocumentoDoTexto(mensagem);
        // The RPS of the registration and number, compared in code (never spliced into a selection).
        const fb::xml::Node no = LogsLidos().Procurar(doc, ComandoSelecaoRpsChave(), [&](const fb::xml::Node& aNo) {
          return aNo.attribute("InscricaoMunicipal").value_or("") == inscricao &&
                 aNo.attribute(RetornaAtributoRps()).value_or("") == numero;
        });
        // Having no log is tolerated, but a log that lacks the RPS is an error, since the pointer
        // or the caller named it as the right one.
        if (!no) throw EqbkNFSeImpressaoException("Não foi possível encontrar o RPS no arquivo de log");
        std::string rps = no.xml(true);
        // Escaped angle brackets are swapped for markers before the next steps handle the text: "a
        // &lt; b" becomes "a ###lt### b" and can't be mistaken for markup.
        rps = fb::replaceAll(fb::replaceAll(rps, "&lt;", "###lt###"), "&gt;", "###gt###");
        AdicionarTexto(ObterElementoRaiz(RemoverNamespaces(rps)));
      }
    } catch (const EqbkNFSeImpressaoException&) {
      // Kept ahead of the general handler so that this type passes through unchanged; other
      // standard exceptions are converted to it with their message.
      throw;
    } catch (const std::exception& e) {
      throw EqbkNFSeImpressaoException(e.what());
    }
  }
  FecharTag("Rps");
}

std::string TqbkGerarRegisterXmlNFSeOBaratec::TratarXmlRegistro(const std::string& aXml) {
  // The note's description keeps its own text while the register is compacted; its line breaks
  // become "|".
  const std::string descricao = fb::engine::ExtrairConteudoTag("DescricaoObservacao", aXml);
  const char* const marcador = "###DISCRIMINACAO###";
  std::string xml = descricao.empty() ? aXml : fb::replaceAll(aXml, descricao, marcador);
  xml = fb::engine::CompactXml(xml);
  // Restored after compacting, so the spacing inside the description survives: "Item 1\r\nItem 2"
  // ends up as "Item 1|Item 2".
  if (!descricao.empty()) xml = fb::replaceAll(xml, marcador, fb::replaceAll(descricao, "\r\n", "|"));
  xml = fb::replaceAll(xml, "><", ">\n<");
  fb::engine::ReplaceBrTags(xml);
  // Reformatting is optional: text that isn't valid XML, or that fails to parse, is returned as
  // the previous steps left it.
  if (fb::engine::IsValidXml(xml)) {
    try {
      xml = fb::xml::Document::parse(xml).toString();
    } catch (const std::exception&) {
      // kept as it is
    }
  }
  return xml;
}

// ---- refusals --------------------------------------------------------------------------------------

void TqbkEnviar_ProxyNFSeOBaratec::InternalExecute(TqbkCustomNFSe*) {
  // Thrown before any parameter is read or command reached; the message sends the user to the
  // synchronous service, which "EnviarSincrono_ViaProxy" provides.
  throw EqbkNFSeOperacaoIndisponivelException("Envio Assíncrono não disponível.\rUse o serviço de Envio Síncrono.");
}

// Like the two query proxies after it, this one refuses at once and shares a single message, so
// the wording is changed in one place.
void TqbkConsultarLote_ProxyNFSeOBaratec::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarNFSePorRPS_ProxyNFSeOBaratec::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarNota_ProxyNFSeOBaratec::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

}  // namespace fb::nfse::obaratec
