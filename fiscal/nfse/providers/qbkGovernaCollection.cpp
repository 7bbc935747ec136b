/*
 * Adapts the ABRASF commands to messages that carry a single RPS and an access key, tsChvAcs. The
 * proxies that do work look up a direct command by name, set its parameters, run it and use its
 * response, so they overwrite the parameters an earlier call may have left there. A successful
 * send writes pointer files keyed by registration, RPS number and verification code. The register
 * builder later rebuilds that key from a note, follows the pointer to the request log and places
 * the RPS beside the note.
 */
#include "fiscal/nfse/providers/qbkGovernaCollection.h"

#include <exception>
#include <filesystem>

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::governa {

namespace {

const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";
// Shared by the one-RPS check, the pointer keys and the register, so these agree on what counts as
// an RPS. Matching on the local name makes the namespace prefix irrelevant.
const char* const kXPathInfRps = "//*[local-name()=\"tcInfRps\"]";
const char* const kXPathNotaConsulta = "//*[local-name()=\"tcInfRetConsultaRPS\"]";

std::string modeloGoverna(TqbkCustomNFSe* aComponente, const std::string& aNome) {
  // Line breaks are taken out of the template before it is filled, so breaks inside the caller's
  // values are not touched here.
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome));
}

// A value the caller gives, as the text of an element.
std::string textoXml(const std::string& aValor) { return fb::engine::EscaparXml(aValor); }

// The access key, the tsChvAcs element, masked in every log and message of the run (in a message
// the city escapes whole too).
void registrarChave() { fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("tsChvAcs")); }

// The text of the first element of the local name anywhere in the message; empty when none.
std::string primeiroValor(const std::string& aXml, const char* aNome) {
  return TqbkSOAPItem::TextoXPathEnvio(aXml, fb::formatMessage("//*[local-name()=\"%s\"]", aNome));
}

}  // namespace

// Counts on a copy with the "tem:" prefix cut out; the caller's XML is not changed. A message with
// no tcInfRps or with one passes, and a second one raises the exception.
void VerificarLoteComUmRps(const std::string& aXml) {
  fb::engine::TqbkXPath doc;
  doc.LoadXML(fb::replaceAll(aXml, "tem:", ""));
  if (doc.SelectNodes(kXPathInfRps) && doc.GetNodeList().size() > 1) throw EqbkNFSeCollectionException(kMensagemUmRps);
}

// The same limit as for the XML, applied to the records before any XML exists. An empty tcInfRps
// part passes.
void VerificarDatasetComUmRps(TqbkNFSeDataSet& aDataSet) {
  if (aDataSet.Parte("tcInfRps")->RecordCount() > 1) throw EqbkNFSeCollectionException(kMensagemUmRps);
}

// The mask is registered before the key enters the XML, so text logged from here on is already
// covered. Only the first empty tsChvAcs is filled, with the key escaped so that a "<" or "&" in
// it cannot break the markup.
std::string PreencherChaveAcesso(const std::string& aXml, const std::string& aChave) {
  registrarChave();
  return fb::engine::FillFirstEmptyElement(aXml, "tsChvAcs", textoXml(aChave));
}

// Tries ChaveAcesso, then Senha, then Login, and takes the first that is not blank. With a blank
// ChaveAcesso and a Senha of "abc" the result is "abc".
std::string ChaveAcessoExtras(const std::string& aExtras) {
  // Each name is read as it is: a key that holds "Senha" and a Login followed by a Senha stay
  // what the caller wrote.
  for (const char* nome : {"ChaveAcesso", "Senha", "Login"}) {
    std::string chave;
    LerParametroExtra(aExtras, nome, false, chave);
    // Trimming serves only the test; the key is returned as it was read, outer blanks included.
    if (!fb::trim(chave).empty()) {
      registrarChave();
      return chave;
    }
  }
  std::string chave;
  // Reached when all three names were blank or absent. Reading ChaveAcesso again, now as required,
  // makes the complaint name the parameter the caller is expected to give.
  LerParametroExtra(aExtras, "ChaveAcesso", true, chave);
  return chave;
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasGoverna() {
  // The names are also lookup keys inside this collection: AssinarXML_ViaProxy runs "AssinarXML",
  // which in turn runs "CorrigirXml". Renaming a row means changing the lookups as well.
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_Governa>(), true},
      {"CorrigirXml", Comando<TqbkCorrigeXmlGoverna>(), true},
      {"AssinarXML", Comando<TqbkAssinarXMLGoverna>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSGoverna>(), true},
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarSituacaoLoteRpsGoverna>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsGoverna>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeGoverna>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsGoverna>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeGoverna>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeGoverna>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaGoverna>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeGoverna>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeGoverna>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeGoverna>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeGoverna>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeGoverna>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeGoverna>(), true},
  };
}

void TqbkGovernaCollection::RegisterItems() {
  TqbkAbrasfCollection::RegisterItems();
  // Follows the ABRASF rows so that the replace flag on these can act on rows already registered.
  AdicionarLinhas(LinhasGoverna());
}

// ---- TX2, CorrigirXml and AssinarXML -----------------------------------------------------------------

void TqbkGerarXMLPorTX2_Governa::PrepararDatasetParaGeracaoDeXml(TqbkNFSeDataSet& aDataSet) {
  TqbkGerarXMLPorTX2_Abrasf::PrepararDatasetParaGeracaoDeXml(aDataSet);
  // Runs after the base's preparation, so it counts the records as that step leaves them.
  VerificarDatasetComUmRps(aDataSet);
}

void TqbkGerarXMLPorTX2_ProxyNFSeGoverna::PrepararDatasetParaGeracaoDeXml(TqbkNFSeDataSet& aDataSet) {
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::PrepararDatasetParaGeracaoDeXml(aDataSet);
  // The proxy generator descends from another base than the direct one, so the limit has to be
  // applied here as well.
  VerificarDatasetComUmRps(aDataSet);
}

void TqbkCorrigeXmlGoverna::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkXMLItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  VerificarLoteComUmRps(xml);
  // Only an empty tsVrsArq receives the version; one that already has a value is kept. The count
  // check above comes first, so a refused lot sets no response.
  SetResponse(fb::engine::FillFirstEmptyElement(xml, "tsVrsArq", kVersaoArquivo));
}

// No signature is added here: the response is the XML as CorrigirXml returns it, with the same
// one-RPS check.
void TqbkAssinarXMLGoverna::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkXMLItem::InternalExecute(aComponente);
  const std::string xml = Parametros().GetValue("XML");
  try {
    TqbkCollectionItem* corrigir = aComponente->ObterComando("CorrigirXml");
    corrigir->Parametros().SetValue("XML", xml);
    corrigir->InternalExecute(aComponente);
    SetResponse(corrigir->GetResponse());
  } catch (const EqbkNFSeException&) {
    // Handlers are tried in order, so this one lets the module's own exceptions keep their type,
    // such as the one-RPS refusal. Other standard exceptions are turned into a signature exception
    // below, with their text kept.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeSignatureException(e.what());
  }
}

// ---- EnviarLoteRPS -----------------------------------------------------------------------------------

void TqbkEnviarLoteRPSGoverna::RegisterParams() {
  TqbkEnviarLoteRPSAbrasf::RegisterParams();
  // Added to the base's parameters because MontarXMLEnvio reads it and the synchronous proxy
  // resets it.
  Parametros().RegistrarParametro("ChaveAcesso");
}

std::string TqbkEnviarLoteRPSGoverna::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string xml = Parametros().GetValue("XML");
  VerificarLoteComUmRps(xml);
  // The ChaveAcesso parameter is required only when the XML has an empty tsChvAcs. A key already
  // in the XML wins, and the parameter is then not read.
  if (fb::engine::HasEmptyElement(xml, "tsChvAcs")) {
    std::string chave;
    Parametros().GetValueChecked("ChaveAcesso", true, chave, std::string());
    xml = PreencherChaveAcesso(xml, chave);
  }
  return EnveloparSoap(aComponente, xml);
}

// All three elements must share one parent: a flag of "V", the exact success text and the tsNumNot
// that is returned. The value used as protocol is therefore the one in tsNumNot, and a different
// wording of the text yields none.
std::string TqbkEnviarLoteRPSGoverna::RetornaXPathProtocolo() {
  return "//*[local-name()=\"tsFlgRet\" and text()=\"V\"]/../*[local-name()=\"tsDesOco\" and "
         "text()=\"RPS Importado com sucesso.\"]/../*[local-name()=\"tsNumNot\"]";
}

void TqbkEnviarLoteRPSGoverna::GerarPonteirosRps(TqbkCustomNFSe*, const std::string& aRequisicao,
                                                 const std::string& aResposta) {
  std::string numero;
  // The escaped carriage return is removed first because the XPath compares whole texts: "RPS
  // Importado com sucesso.&#xD;" would not equal the expected sentence.
  if (!LerValorXPath(fb::replaceAll(aResposta, "&#xD;", ""), RetornaXPathProtocolo(), numero)) return;
  numero = fb::trim(numero);
  // A blank number or "0" counts as no note, so no pointer file is written and no error is raised.
  if (numero.empty() || numero == "0") return;
  std::vector<std::string> chaves;
  // The keys come from the request, not the reply, since the pointer has to lead back to the
  // message that carried the RPS.
  ObterChavesRps(ConteudoMensagem(aRequisicao, kXPathInfRps), chaves);
  GerarArquivosPonteiro(GetArquivoLogEnvio(), chaves);
}

// Builds one key for each RPS from the registration, tsNumRps and tsCodVer, in that order.
// ObterChaveRps puts the parts together in the same order to find the file, so a change here must
// be made there too.
void TqbkEnviarLoteRPSGoverna::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  aChaves.clear();
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  if (!doc.SelectNode("//*[local-name()=\"tsCodCadBic\"]"))
    throw EqbkNFSeException(
        "Erro ao processar o retorno do envio: não foi possível encontrar a Inscrição Municipal do Prestador no XML "
        "de envio");
  const std::string inscricao = doc.GetNode().text();
  // A request without an RPS leaves the list empty; a missing registration, tested above, is an
  // error.
  if (!doc.SelectNodes(kXPathInfRps)) return;
  const fb::xml::XPath& xpath = doc.XPathContext();
  for (const fb::xml::Node& rps : doc.GetNodeList()) {
    std::string valores[2];
    const char* const nomes[2] = {"tsNumRps", "tsCodVer"};
    for (int k = 0; k < 2; ++k) {
      // The path has no leading slashes, so only direct children of this RPS match, not elements
      // of the same name deeper down or elsewhere in the message.
      const fb::xml::Node valor = xpath.selectFirst(fb::formatMessage("*[local-name()=\"%s\"]", nomes[k]), rps);
      if (!valor)
        throw CreateFmt<EqbkNFSeException>("Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"",
                                           nomes[k]);
      valores[k] = valor.text();
    }
    aChaves.push_back(fb::engine::ChavePonteiro({{inscricao}, {valores[0]}, {valores[1]}}));
  }
}

// ---- the queries -------------------------------------------------------------------------------------

void TqbkConsultarSituacaoLoteRpsGoverna::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarLoteRpsGoverna::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkConsultarNFSeGoverna::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

// The three parameter names in the list are the ones MontarXMLEnvio reads and the proxy query
// sets, so they must change together.
TqbkConsultarNFSePorRpsGoverna::TqbkConsultarNFSePorRpsGoverna()
    : TqbkConsultarNFSePorRpsAbrasf({"ConsultarNFsePorRps", "consultar_nfse_rps_", "", "ConsultarNfsePorRps.xml", 3,
                                     std::vector<std::string>{"NumeroRPS", "CodigoVerificacao", "ChaveAcesso"}, ""}) {}

std::string TqbkConsultarNFSePorRpsGoverna::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string numero = Parametros().GetValue("NumeroRPS");
  const std::string codigo = Parametros().GetValue("CodigoVerificacao");
  const std::string chave = Parametros().GetValue("ChaveAcesso");
  return ComoExcecaoNFSe([&] {
    const std::string& inscricao = aComponente->GetInscricaoMunicipal();
    // The registration comes from the component, not from a parameter, and is tested before the
    // template is loaded.
    if (inscricao.empty())
      throw EqbkNFSeException(
          "O Preenchimento de NFSe.InscricaoMunicipal é obrigatório para a consulta de NFSe por RPS.");
    registrarChave();
    const std::string nome = RetornaNomeArquivoTemplate();
    // Values are passed by position: registration, key, number, code. A template whose
    // placeholders stand in another order would get them in the wrong elements.
    const std::string x = TqbkCustomNFSe::PreencherTemplate(modeloGoverna(aComponente, nome), nome, textoXml(inscricao),
                                                            textoXml(chave), textoXml(numero), textoXml(codigo));
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

std::string TqbkConsultarNFSePorRpsGoverna::ObterIdentificadorEnvio(const std::string& aXml) {
  // The request as it is when it loads (a key holding an escaped "<" stays a text), else what its
  // CDATA section or escaped content holds.
  const std::string numero = primeiroValor(aXml, "tsNumRPS");
  // No RPS number means no identifier. Otherwise number 45 with code AB gives "45-AB", and a
  // missing code leaves "45-".
  if (numero.empty()) return {};
  return fb::formatMessage("%s-%s", numero, primeiroValor(aXml, "tsCodVer"));
}

// ---- CancelarNFSe ------------------------------------------------------------------------------------

TqbkCancelarNFSeGoverna::TqbkCancelarNFSeGoverna()
    : TqbkCancelarNFSeAbrasf({"CancelarNFSe", "cancelar_nfse_", "", "CancelarNfse.xml", 5,
                              std::vector<std::string>{"NumeroNFSe", "CodigoVerificacao", "ChaveAcesso",
                                                       "MotivoCancelamento"},
                              ""}) {}

std::string TqbkCancelarNFSeGoverna::ComandoIdentificadorCancelamento() { return "//*[local-name()=\"tsNumNot\"]"; }

// The number, code and key are read as required before the template is loaded, so a missing one
// stops the call early. The template takes five values by position: registration, key, number,
// code and reason.
std::string TqbkCancelarNFSeGoverna::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero, codigo, chave, motivo;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  Parametros().GetValueChecked("CodigoVerificacao", true, codigo, std::string());
  Parametros().GetValueChecked("ChaveAcesso", true, chave, std::string());
  Parametros().GetValueChecked("MotivoCancelamento", true, motivo, "Cancelamento");
  registrarChave();
  const std::string nome = RetornaNomeArquivoTemplate();
  const std::string x = TqbkCustomNFSe::PreencherTemplate(
      modeloGoverna(aComponente, nome), nome, textoXml(aComponente->GetInscricaoMunicipal()), textoXml(chave),
      textoXml(numero), textoXml(codigo), textoXml(motivo));
  return EnveloparSoap(aComponente, x);
}

// ---- GerarRegisterXml --------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeGoverna::ComandoNodeRps() { return kXPathInfRps; }

// For the register a note is one tcInfRetConsultaRPS, the element a query by RPS returns.
std::string TqbkGerarRegisterXmlNFSeGoverna::ComandoNodeNfse() { return kXPathNotaConsulta; }

std::string TqbkGerarRegisterXmlNFSeGoverna::ComandoSelecaoRpsChave() { return kXPathInfRps; }

// The "%d" is left in the text for the note's index to be filled in later.
std::string TqbkGerarRegisterXmlNFSeGoverna::ComandoNodeNfsePorIndice() { return ComandoNodeNfse() + "[%d]"; }

// Puts the content of the base's section inside an Rps element: for a section named S, "<S>x</S>"
// becomes "<S><Rps>x</Rps></S>". Only a bare opening tag matches, so an attribute on the section
// would leave the two replacements unbalanced.
std::string TqbkGerarRegisterXmlNFSeGoverna::GerarRegisterXmlRps(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // Texts are UTF-8 throughout, and the register says so: its accents need no conversion.
  std::string r = TqbkGerarRegisterXmlNFSeAbrasf::GerarRegisterXmlRps(aComponente, aXml);
  const std::string secao = RetornaSecaoRegistro();
  r = fb::replaceAll(r, "<" + secao + ">", "<" + secao + "><Rps>");
  r = fb::replaceAll(r, "</" + secao + ">", "</Rps></" + secao + ">");
  return fb::engine::NormalizeXml(r);
}

// Takes the message out of the log, then returns its first RPS as XML, or an empty text when it
// holds none.
std::string TqbkGerarRegisterXmlNFSeGoverna::ObterRpsDoLog(const std::string& aLog) {
  fb::engine::TqbkXPath log;
  log.LoadXML(TqbkSOAPItem::ConteudoMensagem(aLog, ComandoSelecaoRpsChave()));
  return log.SelectNode(ComandoSelecaoRpsChave()) ? log.GetNode().xml(true) : std::string();
}

// The Rps element is opened and closed even when no RPS is found, so the note then carries an
// empty one. Only an exception on the way leaves before the closing tag.
void TqbkGerarRegisterXmlNFSeGoverna::ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao,
                                                    int aIndice, const std::string& aRpsLogEnvio) {
  AbrirTag("Rps");
  auto valorNota = [&](const char* aNome) {
    // For index 2 and tsNumRps this looks below the path ending in "[2]" for an element of that
    // name at any depth; the result is empty when there is none.
    const std::string xpath = fb::formatMessage(ComandoNodeNfse() + "[%d]//*[local-name()=\"%s\"]", aIndice, aNome);
    return aSelecao.SelectNode(xpath) ? aSelecao.GetNode().text() : std::string();
  };
  const std::string inscricao = aComponente ? aComponente->GetInscricaoMunicipal() : std::string();
  const std::string numero = valorNota("tsNumRps");
  const std::string codigo = valorNota("tsCodVer");
  // All three parts of the key are needed. A null component gives an empty registration above, so
  // this test also keeps the block below from using a null pointer.
  if (!inscricao.empty() && !numero.empty() && !codigo.empty()) {
    std::string rps;
    try {
      // Log text handed in by the caller takes precedence, and the pointer file is then not
      // consulted.
      if (!aRpsLogEnvio.empty()) {
        rps = ObterRpsDoLog(aRpsLogEnvio);
      } else {
        // The pointer file of the note's key names the request log that carried its RPS.
        std::error_code ec;
        const std::string ponteiro =
            fb::engine::ArquivoPonteiro(aComponente->GetDiretorioXmlImpressao(), {{inscricao}, {numero}, {codigo}});
        // The form taking an error code reports a failed file test as false instead of throwing,
        // so a missing pointer or log simply leaves the RPS empty.
        if (!ponteiro.empty() && std::filesystem::is_regular_file(ponteiro, ec)) {
          // The pointer's content is a file name, trimmed so that a line end after it does not
          // spoil the lookup.
          const std::string nome = fb::trim(GetKarstUtils().LerArquivo(ponteiro));
          if (!nome.empty() && std::filesystem::is_regular_file(nome, ec))
            if (const std::string* log = LogsLidos().Texto(nome, GetKarstUtils())) rps = ObterRpsDoLog(*log);
        }
      }
    } catch (const EqbkNFSeImpressaoException&) {
      // Passes printing exceptions on as they are; without it the next handler could wrap them
      // again.
      throw;
    } catch (const std::exception& e) {
      throw EqbkNFSeImpressaoException(e.what());
    }
    // Namespaces are removed first, then the root element is taken, and line breaks are replaced
    // last, just before the text joins the register.
    if (!rps.empty()) AdicionarTexto(SubstituirQuebrasDeLinha(aComponente, ObterElementoRaiz(RemoverNamespaces(rps))));
  }
  FecharTag("Rps");
}

std::string TqbkRetornaStringQuebraDeLinhaGoverna::RetornaQuebraDeLinhaPadrao() { return "\r\n"; }

// ---- the proxies -------------------------------------------------------------------------------------

void TqbkAssinar_ProxyNFSeGoverna::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  TqbkCollectionItem* assinar = aComponente->ObterComando("AssinarXML");
  assinar->Parametros().SetValue("XML", Parametros().GetValue("XML"));
  assinar->InternalExecute(aComponente);
  SetResponse(assinar->GetResponse());
}

void TqbkEnviar_ProxyNFSeGoverna::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeEnvioAssincronoInexistente("Envio Assíncrono de NFS-e não disponível para este padrão.");
}

std::string TqbkEnviarSincrono_ProxyNFSeGoverna::PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // Refuses a lot with more than one RPS before the base prepares it, while aXml is still as the
  // caller gave it.
  VerificarLoteComUmRps(aXml);
  return TqbkEnviarSincrono_ProxyNFSeAbrasf::PrepararXmlEnvio(aComponente, aXml);
}

void TqbkEnviarSincrono_ProxyNFSeGoverna::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml = PrepararXmlEnvio(aComponente, Parametros().GetValue("XML"));
  // Extras are searched for a key only when the XML has an empty tsChvAcs, so a lot that already
  // holds its key needs none there.
  if (fb::engine::HasEmptyElement(xml, "tsChvAcs"))
    xml = PreencherChaveAcesso(xml, ChaveAcessoExtras(Parametros().GetValue("Extras")));
  TqbkCollectionItem* envio = ObterComandoEnvio(aComponente);
  envio->Parametros().SetValue("XML", xml);
  // A key of an earlier call is never this call's.
  envio->Parametros().SetValue("ChaveAcesso", "");
  envio->InternalExecute(aComponente);
  // The reply is built from the direct command's response and also gets the command itself, so
  // this must follow the send.
  SetResponse(MontarRetornoSincrono(aComponente, envio->GetResponse(), envio));
}

// Besides the two flags of "F", a flag of "V" beside "RPS já Importado." counts as an error: the
// repeated RPS was not imported by this send. The protocol path asks for another text, so such a
// reply gives no pointer file either.
std::string TqbkEnviarSincrono_ProxyNFSeGoverna::RetornaXPathCodigoErro() {
  return "//*[local-name()=\"tsFlgRet\" and text()=\"F\"]|//*[local-name()=\"tsFlgEtt\" and text()=\"F\"]|"
         "//*[local-name()=\"tsFlgRet\" and text()=\"V\"]/../*[local-name()=\"tsDesOco\" and "
         "text()=\"RPS já Importado.\"]";
}

void TqbkConsultarNFSePorRPS_ProxyNFSeGoverna::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSePorRPS");
  consulta->Parametros().SetValue("NumeroRPS", Parametros().GetValue("NumeroRPS"));
  // The caller gives the verification code in the place of the RPS type.
  consulta->Parametros().SetValue("CodigoVerificacao", Parametros().GetValue("TipoRPS"));
  // The key is looked for in Extras, under any of the three names ChaveAcessoExtras accepts.
  consulta->Parametros().SetValue("ChaveAcesso", ChaveAcessoExtras(Parametros().GetValue("Extras")));
  consulta->InternalExecute(aComponente);
  SetResponse(consulta->GetResponse());
}

void TqbkCancelarNota_ProxyNFSeGoverna::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  const std::string numero = ObterNumeroNFSe();
  std::string codigo;
  // A ChaveNota such as "123_AB" splits into two parts, so the part at index 1 is asked for; "123"
  // alone has one part and skips this.
  if (fb::split(Parametros().GetValue("ChaveNota"), '_').size() > 1) codigo = ObterValorChave(1);
  // With no code in ChaveNota, or a blank one as in "123_", the code must come from Extras.
  if (fb::trim(codigo).empty()) LerParametroExtra(extras, "CodigoVerificacao", true, codigo);
  const std::string chave = ChaveAcessoExtras(extras);
  std::string motivo;
  // The reason is optional and may go on empty.
  LerParametroExtra(extras, "MotivoCancelamento", false, motivo);
  // The command is touched only after the values above have been read, so a missing required value
  // leaves its parameters as they were.
  TqbkParams& p = aComponente->ObterComando(RetornaComandoCancelamento())->Parametros();
  p.SetValue("NumeroNFSe", numero);
  p.SetValue("CodigoVerificacao", codigo);
  p.SetValue("ChaveAcesso", chave);
  p.SetValue("MotivoCancelamento", motivo);
}

// Success needs both the "V" flag and the exact sentence, final full stop included, under one
// parent; the flag alone is not enough.
std::string TqbkCancelarNota_ProxyNFSeGoverna::RetornaXPathSucessoCancelamento() {
  return "//*[local-name()=\"tsFlgRet\" and text()=\"V\"]/../*[local-name()=\"tsDesOco\" and "
         "text()=\"Nota Fiscal cancelada com sucesso.\"]";
}

std::string TqbkCancelarNota_ProxyNFSeGoverna::RetornaXPathMensagemRetorno() {
  return "//*[local-name()=\"tsFlgEtt\" and text()=\"F\"]|//*[local-name()=\"tsFlgRet\" and text()=\"F\"]";
}

// Tests the same two flags as RetornaXPathMensagemRetorno but steps to the tsDesOco beside the
// flag, which gives the reason's text instead of "F". Keep the two in step, or a failure could be
// detected without its reason.
std::string TqbkCancelarNota_ProxyNFSeGoverna::XmlSelectMotivoFalhaCancelamento() {
  return "//*[local-name()=\"tsFlgEtt\" and text()=\"F\"]/../*[local-name()=\"tsDesOco\"]|"
         "//*[local-name()=\"tsFlgRet\" and text()=\"F\"]/../*[local-name()=\"tsDesOco\"]";
}

}  // namespace fb::nfse::governa
