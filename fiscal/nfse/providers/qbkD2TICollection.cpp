/*
 * Narrows the ABRASF 1.x commands to a synchronous issue of one RPS per lot, plus cancellation;
 * the asynchronous send and the queries by lot, RPS and note only raise a message. The generation
 * writes a placeholder into the lot's token, and EnveloparWSDL later swaps it for the password of
 * the Extras, so both ends depend on the same kMarcadorToken. Replies are judged by codigoStatus,
 * where "100" alone means success. For a cancellation, CancelarNota_ViaProxy hands over the note's
 * key unsplit, and MontarXMLEnvio cuts it into its two values.
 */
#include "fiscal/nfse/providers/qbkD2TICollection.h"

#include <exception>

#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/engine/KarstUtils.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkBlumenauCollection.h"
#include "fiscal/nfse/qbkNFSeDataset.h"

namespace fb::nfse::d2ti {

namespace {

// Matching on local-name() finds the element whatever namespace or prefix the reply gives it.
const char* const kXPathCodigoStatus = "//*[local-name()=\"codigoStatus\"]";
// Serves twice: it names the cancellation's logs and its occurrences are the count of notes to
// print.
const char* const kXPathNumeroNota = "//*[local-name()=\"numeroNota\"]";
const char* const kXPathRetornoLote = "//*[local-name()=\"retornoNfseLote\"]";
const char* const kXPathNfseLote = "//*[local-name()=\"nfseLote\"]";
const char* const kMappingEnvioSincrono = "MappingEnvioSincrono.txt";
// The token's place in a generated lot, filled with the password when the lot is sent.
const char* const kMarcadorToken = "@@@@@";

// Line breaks are removed from the template before the values go in, so breaks inside a value,
// such as a whole lot, are not touched here. The values are passed by position and must keep the
// order the template expects.
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  return TqbkCustomNFSe::PreencherTemplateArgs(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                               aNome, aValores);
}

// The value starts empty and is returned trimmed, so callers test for "" and need not tell a blank
// element from a value that was not read.
std::string valorXPath(const std::string& aXml, const std::string& aXPath) {
  std::string v;
  LerValorXPath(aXml, aXPath, v);
  return fb::trim(v);
}

// Text that does not parse counts as not having the element, so a reply that is not XML, such as
// an HTML error page, can be tested without an exception reaching the caller.
bool temElemento(const std::string& aXml, const std::string& aXPath) {
  try {
    fb::engine::TqbkXPath doc;
    doc.LoadXML(aXml);
    return doc.SelectNode(aXPath);
  } catch (const std::exception&) {
    return false;
  }
}

// The password of the Extras, trimmed; a secret of the run, sent as the token element.
std::string senhaExtras(const std::string& aExtras, bool aObrigatoria) {
  // What is registered is the element name "token", not the password itself, so any request that
  // carries the password has to keep it in an element of that name. aObrigatoria is handed on to
  // the reader of the Extras; a caller passing false must deal with "" itself.
  std::string senha;
  LerParametroExtra(aExtras, "Senha", aObrigatoria, senha);
  senha = fb::trim(senha);
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("token"));
  return senha;
}

[[noreturn]] void naoSuportada() { throw EqbkNFSeOperacaoIndisponivelException(kMensagemNaoSuportada); }

}  // namespace

// ---- routines of the unit ------------------------------------------------------------------------

std::string CodigoAmbienteD2TI(const TqbkCustomNFSe* aComponente) {
  // Anything other than akProducao gives "2", so production is reached only by an explicit
  // setting.
  return aComponente->GetAmbiente() == akProducao ? "1" : "2";
}

std::string CodigoSiafiD2TI(const std::string& aCodigoIBGE) {
  try {
    return ObterInformacaoMunicipio("CodIBGE", aCodigoIBGE, "CodSIAFI");
  } catch (const std::exception& e) {
    const std::string prefixo = "Problema ao buscar informações da cidades no arquivos Cidades.db: ";
    const std::string mensagem = e.what();
    // The prefix is added only when the message does not already start with it, so an error that
    // comes with it is not given it twice.
    throw EqbkNFSeException(fb::startsWith(mensagem, prefixo) ? mensagem : prefixo + mensagem);
  }
}

// The refused operations need rows too: without them their names would still run the inherited
// ABRASF commands instead of raising the city's message.
TqbkLinhasColecao LinhasD2TI() {
  return {
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaD2TI>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSD2TI>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeD2TI>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinarXMLD2TI>(), true},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlD2Ti>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeD2TI>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeD2TI>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeD2TI>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeD2TI>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeD2TI>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeD2TI>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeD2TI>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeD2TI>(), true},
  };
}

void TqbkD2TICollection::RegisterItems() {
  // The inherited list goes in first so that the 13 rows find the names they replace.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasD2TI());
}

// The XML character reference for a carriage return. Written this way the break survives parsing,
// where a raw carriage return would be normalised to a line feed.
std::string TqbkRetornaStringQuebraDeLinhaD2TI::RetornaQuebraDeLinhaPadrao() { return "&#xD;"; }

// ---- EnviarLoteRPS -------------------------------------------------------------------------------

TqbkEnviarLoteRPSD2TI::TqbkEnviarLoteRPSD2TI()
    : TqbkEnviarLoteRPSAbrasf(
          {"", "enviar_lote_rps_", "", "", 0, std::nullopt, "//*[local-name()=\"NumeroLote\"]", kTimeOutD2TI}) {}

void TqbkEnviarLoteRPSD2TI::ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  // The characters are treated before the base is called, so everything the base does with the
  // request works on the treated text.
  TqbkEnviarLoteRPSAbrasf::ExecutarEnvio(aComponente, TratarCaracteres(aRequisicao, aComponente->GetRemoverAcentos()));
}

void TqbkEnviarLoteRPSD2TI::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  // Elements inside a CDATA section are plain text to XPath, so the content is taken out first.
  // The condition keeps only an Rps with InfDeclaracaoPrestacaoServico as a direct child: an inner
  // Rps nested in that declaration is not selected, and one declaration gives one key.
  ObterChavesRpsSelecionados(ExtrairCData(aXml),
                             "//*[local-name()=\"Rps\"][*[local-name()=\"InfDeclaracaoPrestacaoServico\"]]", aChaves);
}

// Numero takes the place of a protocol here and matches at any depth in the reply.
std::string TqbkEnviarLoteRPSD2TI::RetornaXPathProtocolo() { return "//*[local-name()=\"Numero\"]"; }

// ---- CancelarNFSe --------------------------------------------------------------------------------

TqbkCancelarNFSeD2TI::TqbkCancelarNFSeD2TI()
    : TqbkCancelarNFSeAbrasf({"CancelarNFSe", "cancelar_nfse_", "", "CancelarNfseEnvio.xml", 5,
                              std::vector<std::string>{"NumeroNFSe", "CodigoMunicipioIBGE", "CodigoCancelamento", "Extras"},
                              ""}) {}

std::string TqbkCancelarNFSeD2TI::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string chave;
  Parametros().GetValueChecked("NumeroNFSe", true, chave, std::string());
  // "123_ABC" gives "123" and "ABC"; "123" alone gives one part and is refused. Parts after the
  // second are not used.
  const std::vector<std::string> partes = fb::split(chave, '_');
  if (partes.size() < 2) throw EqbkNFSeException("Erro ao obter valor da chave do Cancelamento de NFSe");
  // Looked up outside ComoExcecaoNFSe, since CodigoSiafiD2TI already raises its failures as
  // EqbkNFSeException.
  const std::string siafi = CodigoSiafiD2TI(fb::trim(Parametros().GetValue("CodigoMunicipioIBGE")));
  const std::string senha = senhaExtras(Parametros().GetValue("Extras"), true);
  // In this pattern "mm" is the month and "nn" the minutes. The quoted T is literal, and no time
  // zone offset is written.
  const std::string agora = fb::formatDateTime("yyyy-mm-dd\"T\"hh:nn:ss", fb::DateTime::now());
  return ComoExcecaoNFSe([&] {
    // The order is fixed by the template: environment, SIAFI code, time, password, number, second
    // value. Values from outside are escaped so that a "&" in the password or key cannot break the
    // request; the environment code and the time are built here from plain characters.
    const std::string pedido =
        preencher(aComponente, RetornaNomeArquivoTemplate(),
                  {CodigoAmbienteD2TI(aComponente), EscaparXml(siafi), agora, EscaparXml(senha), EscaparXml(partes[0]),
                   EscaparXml(partes[1])});
    return EnveloparSoap(aComponente, pedido);
  });
}

std::string TqbkCancelarNFSeD2TI::ObterIdentificadorEnvio(const std::string& aXml) {
  // The CDATA markers go first, as numeroNota could not be selected while it is only text inside
  // the section.
  return valorXPath(fb::engine::RemoveCData(aXml), kXPathNumeroNota);
}

// ---- small commands ------------------------------------------------------------------------------

void TqbkAssinarXMLD2TI::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Goes straight to TqbkCollectionItem, passing over the inherited signing. A call to this
  // command therefore still gets a usable XML back, with no certificate work done here.
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(xml);
}

void TqbkCorrigeCaracteresXmlD2Ti::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkXMLItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  xml = fb::engine::RemoveCData(xml);
  // The marker is asked of the command rather than taken from a constant, so a city that sets its
  // own is followed.
  const std::string marcador = aComponente->ExecutarComando("RetornaStringQuebraDeLinha");
  // Must happen before LoadXML: the parser would turn "&#xD;" into a real carriage return and the
  // marker would no longer be found. "a&#xD;b" becomes "a|b". An empty marker is skipped, as there
  // is nothing to search for.
  if (!marcador.empty()) xml = fb::replaceAll(xml, marcador, "|");
  fb::engine::TqbkXPath doc;
  doc.LoadXML(xml);
  // Without an nfseLote the answer is the whole text, already without CDATA markers and with its
  // breaks as "|".
  SetResponse(doc.SelectNode(kXPathNfseLote) ? doc.GetNode().xml(true) : xml);
}

// Throws at once, without running the base or reading a parameter.
void TqbkEnviar_ProxyNFSeD2TI::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kMensagemAssincrono);
}
// This query and the two below refuse in the same way, whatever their parameters hold.
void TqbkConsultarLote_ProxyNFSeD2TI::InternalExecute(TqbkCustomNFSe*) { naoSuportada(); }
void TqbkConsultarNFSePorRPS_ProxyNFSeD2TI::InternalExecute(TqbkCustomNFSe*) { naoSuportada(); }
void TqbkConsultarNota_ProxyNFSeD2TI::InternalExecute(TqbkCustomNFSe*) { naoSuportada(); }

// ---- GerarRegisterXml ----------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeD2TI::ComandoNodeRps() { return kXPathNfseLote; }
// The path carries no "%d": a reply is taken to hold one retornoNfseLote, so there is nothing for
// an index to choose.
std::string TqbkGerarRegisterXmlNFSeD2TI::ComandoNodeNfsePorIndice() { return kXPathRetornoLote; }

// The selection and the index are not used: the RPS comes from the send log alone. A blank log
// still prints an empty Rps element, which keeps the register's structure the same. Only the log's
// root element is put inside, because an XML declaration may not stand within another element.
void TqbkGerarRegisterXmlNFSeD2TI::ObterChaveRps(TqbkCustomNFSe*, fb::engine::TqbkXPath&, int,
                                                 const std::string& aRpsLogEnvio) {
  AbrirTag("Rps");
  if (!fb::trim(aRpsLogEnvio).empty()) AdicionarTexto(ObterElementoRaiz(RemoverNamespaces(aRpsLogEnvio)));
  FecharTag("Rps");
}

// aIndice serves only the error message; the node selected is the same for any index.
void TqbkGerarRegisterXmlNFSeD2TI::ObterNfsePorIndice(fb::engine::TqbkXPath& aSelecao, int aIndice) {
  if (!aSelecao.SelectNode(ComandoNodeNfsePorIndice()))
    throw CreateFmt<EqbkNFSeImpressaoException>("Não foi possível encontrar a NFSe nº %d na consulta", aIndice);
  AbrirTag("Nfse");
  AdicionarTexto(ElementoSemNamespaces(aSelecao.GetNode()));
  FecharTag("Nfse");
}

int TqbkGerarRegisterXmlNFSeD2TI::ContarNfse(fb::engine::TqbkXPath& aSelecao) {
  // Counts the note numbers, not the lots. A reply without a numeroNota, such as one listing
  // errors, ends in the exception instead of an empty register.
  if (!aSelecao.SelectNodes(kXPathNumeroNota)) throw EqbkNFSeImpressaoException("Não foi possível encontrar NFSe na consulta");
  return static_cast<int>(aSelecao.GetNodeList().size());
}

// ---- GerarXMLPorTX2_ViaProxy ---------------------------------------------------------------------

void TqbkGerarXMLPorTX2_ProxyNFSeD2TI::InternalExecute(TqbkCustomNFSe* aComponente) {
  std::string extras, sincrono;
  Parametros().GetValueChecked("Extras", false, extras, std::string());
  // Read as optional, so a missing EnvioSincrono is "" and is refused below like any other value.
  // " TRUE " passes, while "1" or "sim" does not.
  LerParametroExtra(extras, "EnvioSincrono", false, sincrono);
  // Refused before anything is generated; the synchronous mapping serves this run only.
  if (!fb::iequals(fb::trim(sincrono), "true")) throw EqbkNFSeOperacaoIndisponivelException(kMensagemGeracaoAssincrona);
  // Has to be set before the base runs, since the base's run is the generation that the mapping is
  // meant for.
  SetArquivoMappingChamada(kMappingEnvioSincrono);
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

void TqbkGerarXMLPorTX2_ProxyNFSeD2TI::LerArquivoTx2(TqbkCustomNFSe* aComponente) {
  std::string arquivo;
  Parametros().GetValueChecked("ArquivoTX2", true, arquivo, std::string());
  // One RPS per lot: the "INCLUIRRPS" commands counted in any case, as the TX2 reader takes them,
  // in a TX2 given as text or as a file; a name of no file is left to the TX2 check.
  blumenau::RecusarTx2ComVariosRps(arquivo, kMensagemLote);
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::LerArquivoTx2(aComponente);
}

void TqbkGerarXMLPorTX2_ProxyNFSeD2TI::PrepararDatasetParaGeracaoDeXml(TqbkNFSeDataSet& aDataSet) {
  // The base prepares the data first, so a token it or the TX2 put there is overwritten below.
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::PrepararDatasetParaGeracaoDeXml(aDataSet);
  // Whatever a TX2 gave: the password never travels in the TX2 or the generated XML.
  for (const auto& ds : aDataSet.Motor().GetDataSets()) {
    // Datasets without a Token field are passed over; in the others every record gets the
    // placeholder, and one without records is left as it is.
    fb::engine::TField* token = ds->FindField("Token");
    if (!token) continue;
    for (ds->First(); !ds->Eof(); ds->Next()) {
      ds->Edit();
      // The field must hold the marker and nothing else: the send looks for the exact text
      // "<token>@@@@@</token>".
      token->SetAsString(kMarcadorToken);
      ds->Post();
    }
  }
}

void TqbkGerarXMLPorTX2_ProxyNFSeD2TI::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  // Calls the TqbkGerarXMLPorTX2_Abrasf version, passing over that of the proxy base. The
  // delimiter is added last, so the line break replacement never sees it.
  TqbkGerarXMLPorTX2_Abrasf::SubstituirDelimitadorLinha(aComponente, aXml);
  aXml = RealizarDelimitacaoLoteRps(aXml);
}

std::string TqbkGerarXMLPorTX2_ProxyNFSeD2TI::RealizarDelimitacaoLoteRps(const std::string& aXml) {
  std::string extras, delimitador;
  Parametros().GetValueChecked("Extras", false, extras, std::string());
  LerParametroExtra(extras, "Delimitador", false, delimitador);
  // The same text goes before and after the XML: "|" around "<a/>" gives "|<a/>|". It is used as
  // given, untrimmed, and an empty one leaves the XML unchanged.
  return delimitador.empty() ? aXml : delimitador + aXml + delimitador;
}

// ---- EnviarSincrono_ViaProxy ---------------------------------------------------------------------

std::string TqbkEnviarSincrono_ProxyNFSeD2TI::EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // Read as optional so that a missing password reaches the check below and raises kMensagemSenha,
  // which shows how to give the parameter. A password of spaces only is trimmed to empty and ends
  // there too.
  const std::string senha = senhaExtras(Parametros().GetValue("Extras"), false);
  if (senha.empty()) throw EqbkNFSeCheckParams(kMensagemSenha);
  // The token goes in as XML text: a "&" or "<" of it cannot break the lot.
  const std::string lote = fb::replaceAll(aXml, std::string("<token>") + kMarcadorToken + "</token>",
                                          "<token>" + EscaparXml(senha) + "</token>");
  // The lot goes in as markup, unescaped, unlike the values of the cancellation.
  return preencher(aComponente, "RecepcionarRpsSincrono.xml", {CodigoAmbienteD2TI(aComponente), lote});
}

std::string TqbkEnviarSincrono_ProxyNFSeD2TI::MontarRetornoSincrono(TqbkCustomNFSe* aComponente,
                                                                    const std::string& aResposta,
                                                                    TqbkCollectionItem* aComando) {
  const std::string tratada = TratarRespostaSincrona(aComponente, aResposta);
  // Tested before the status, because a fault has no status code and would otherwise be answered
  // as a reply without protocol, losing its text.
  if (fb::ifind(tratada, "</faultstring>") != std::string::npos) return tratada;
  // temElemento comes first and shields valorXPath from a reply that does not parse. The code is
  // compared as trimmed text, so " 100 " succeeds while "0100" does not.
  if (!temElemento(tratada, kXPathCodigoStatus) || valorXPath(tratada, kXPathCodigoStatus) != "100")
    return RetornoSemProtocolo(aComando);
  return MontarRetornoEnvioSincrono(aComponente, tratada);
}

std::string TqbkEnviarSincrono_ProxyNFSeD2TI::MontarRetornoEnvioSincrono(TqbkCustomNFSe* aComponente,
                                                                         const std::string& aResposta) {
  // Without the header option the reply goes back as received, its line breaks not restored.
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return aResposta;
  // Only the root element is kept, as it is about to be placed inside another document.
  const std::string xml = ObterElementoRaiz(RestaurarQuebrasDeLinha(aComponente, aResposta));
  const char* tipo = "undefined";
  // A reply without codigoStatus stays "undefined"; "100" gives "LoteNotas" and any other code, a
  // blank one included, "ListaErros".
  if (temElemento(xml, kXPathCodigoStatus)) tipo = valorXPath(xml, kXPathCodigoStatus) == "100" ? "LoteNotas" : "ListaErros";
  return std::string("<EnviarLoteSincrono><Header><TipoRetorno>") + tipo +
         "</TipoRetorno></Header><EnvioLoteSincrono>" + xml + "</EnvioLoteSincrono></EnviarLoteSincrono>";
}

// ---- CancelarNota_ViaProxy -----------------------------------------------------------------------

std::string TqbkCancelarNota_ProxyNFSeD2TI::ObterValorChave(int) { return Parametros().GetValue("ChaveNota"); }

std::string TqbkCancelarNota_ProxyNFSeD2TI::ObterCodigoMunicipioIBGE(TqbkCustomNFSe* aComponente) {
  std::string codigo;
  LerParametroExtra(Parametros().GetValue("Extras"), "CodigoMunicipioIBGE", false, codigo);
  codigo = fb::trim(codigo);
  // A code given in the Extras wins over the component's city; one made only of spaces counts as
  // not given.
  return codigo.empty() ? aComponente->ObterCodigoIBGE() : codigo;
}

// Only a descricao below an erro is taken, so a description elsewhere in the reply is not reported
// as the reason.
std::string TqbkCancelarNota_ProxyNFSeD2TI::XmlSelectMotivoFalhaCancelamento() {
  return "//*[local-name()=\"erro\"]//*[local-name()=\"descricao\"]";
}

bool TqbkCancelarNota_ProxyNFSeD2TI::CancelamentoSucesso(const std::string& aResposta) {
  return valorXPath(aResposta, kXPathCodigoStatus) == "100";
}

// A reply without a code is neither success nor failure: both tests return false for it. With
// "100" only CancelamentoSucesso is true, with any other code only this one.
bool TqbkCancelarNota_ProxyNFSeD2TI::CancelamentoFalha(const std::string& aResposta) {
  const std::string codigo = valorXPath(aResposta, kXPathCodigoStatus);
  return !codigo.empty() && codigo != "100";
}

}  // namespace fb::nfse::d2ti
