/*
 * Builds, sends and reads the messages of a municipal service invoice system whose replies tell
 * their outcome in one "Resultado" element. A "_ViaProxy" command takes the caller's "Extras",
 * copies the password and options into the parameters of a plain command, and lets that command
 * build its request from a city template and wrap it in SOAP. The two sides meet only through the
 * command names of the registered rows and through those parameters, so a proxy must set them
 * before the plain command runs. Operations the city lacks are overridden to raise an exception at
 * once.
 */
#include "fiscal/nfse/providers/qbkSIGISSCollection.h"

#include <cctype>

#include "common/Text.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkSaturno20Collection.h"

namespace fb::nfse::sigiss {

namespace {

// Turns the out-parameter reader into a function, so that an Extras value can be used directly
// inside a SetValue call. With aObrigatorio false, v starts empty and serves as the default.
std::string extra(const std::string& aExtras, const char* aNome, bool aObrigatorio) {
  std::string v;
  LerParametroExtra(aExtras, aNome, aObrigatorio, v);
  return v;
}

// For values that go between tags: a password such as "a&b" has to reach the template as
// "a&amp;b", or the request would not be well-formed.
std::string xmlTexto(const std::string& aValor) { return TqbkCustomNFSe::EscaparXml(aValor); }

// A template of the city without its line breaks, filled with the values in order.
std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  // The line breaks are removed before the values go in, so one that belongs to a value, such as
  // the text of a lot, is not touched by this step. The values are matched by position, so their
  // order must be that of the template.
  return TqbkCustomNFSe::PreencherTemplateArgs(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                               aNome, aValores);
}

// The company's CNPJ and registration, each required.
void documentoEmpresa(TqbkCustomNFSe* aComponente, std::string& aCnpj, std::string& aInscricao) {
  aCnpj = aComponente->GetCNPJ();
  // Trimming serves only the test for blanks: the value handed back keeps any spaces it came with.
  if (fb::trim(aCnpj).empty()) throw CreateFmt<EqbkNFSeCheckParams>("Parâmetro \"%s\" não possui valor", "CNPJ");
  aInscricao = aComponente->GetInscricaoMunicipal();
  if (fb::trim(aInscricao).empty())
    throw CreateFmt<EqbkNFSeCheckParams>("Parâmetro \"%s\" não possui valor", "InscricaoMunicipal");
}

// The password of a request: required; the senha element it is sent in is masked in the run's
// logs and messages.
std::string senhaDe(TqbkSOAPItem& aComando) {
  std::string senha;
  aComando.Parametros().GetValueChecked("senha", true, senha, std::string());
  // Registered before the value is returned, hence before any request holding the password exists.
  // The callers rely on this and read the password through here, not straight from the parameters.
  aComando.RegistrarSegredo(fb::SecretPlace::element("senha"));
  return senha;
}

// An element that is present but empty counts as having no value, the same as one that is absent.
bool temValor(const std::string& aXml, const std::string& aXPath) {
  std::string v;
  return LerValorXPath(aXml, aXPath, v) && !v.empty();
}

// A plain text search, so it also works on a reply that would not load as XML.
bool falhaSoap(const std::string& aTexto) { return fb::ifind(aTexto, "soap:Fault") != std::string::npos; }

// Runs another command of the component and gives its response; its exceptions pass through to the
// caller.
std::string executar(TqbkCustomNFSe* aComponente, TqbkCollectionItem* aComando) {
  aComando->InternalExecute(aComponente);
  return aComando->GetResponse();
}

}  // namespace

// ---- routines of the unit ------------------------------------------------------------------------

std::string PreencherSenha(const std::string& aTexto, const std::string& aSenha) {
  // The first empty element, written open and closed or as one tag (as the TX2's generation
  // writes an empty field).
  static const std::string vazio = "<senha></senha>", curto = "<senha/>";
  // Both spellings are searched because whichever comes first in the text is the one to fill. A
  // text with neither is returned as it came, without the password and without an error.
  const std::size_t p = aTexto.find(vazio), q = aTexto.find(curto);
  if (p == std::string::npos && q == std::string::npos) return aTexto;
  // A spelling not found is npos, the largest size_t, so the comparison needs no special case:
  // with p = npos and q = 40 the short form at 40 is taken; with p = 10 and q = 40, the long one
  // at 10.
  const bool usarCurto = q < p;
  const std::size_t onde = usarCurto ? q : p;
  // The tail resumes after the spelling actually found, 15 characters for the open and closed pair
  // or 8 for the single tag. Later empty "senha" elements stay empty.
  return aTexto.substr(0, onde) + "<senha>" + xmlTexto(aSenha) + "</senha>" +
         aTexto.substr(onde + (usarCurto ? curto : vazio).size());
}

std::string TratarRespostaSIGISS(const std::string& aResposta) {
  // The CDATA markers go first: a bare "&" is legal inside CDATA but not once the markers are
  // gone, so the escaping has to see the text after they are removed.
  return saturno20::EscaparEComercialSolto(fb::engine::RemoveCData(aResposta));
}

std::string LinkHttps(const std::string& aLink) {
  if (fb::ifind(aLink, "https://") == std::string::npos && fb::ifind(aLink, "http://") == std::string::npos)
    return "https://" + aLink;
  return SubstituirSemCaixa(aLink, "http://", "https://");
}

// Checks only: the trimmed copy is dropped, and the callers send the text they were given, with
// its sign, leading zeros or outer spaces.
void ValidarInteiro64(const std::string& aValor, const std::string& aNome) {
  const std::string v = fb::trim(aValor);
  std::size_t i = (!v.empty() && (v[0] == '-' || v[0] == '+')) ? 1 : 0;
  // At least one digit must follow the optional sign, and at most 19, the length of the largest
  // 64-bit value, 9223372036854775807. Leading zeros count, so twenty digits are refused whatever
  // their value.
  bool valido = i < v.size() && v.size() - i <= 19;
  for (; valido && i < v.size(); ++i) valido = std::isdigit(static_cast<unsigned char>(v[i])) != 0;
  // Nineteen digits can still overflow: "9999999999999999999" passes the loop above and is refused
  // here, because stoll throws out_of_range.
  if (valido) {
    try {
      (void)std::stoll(v);
    } catch (const std::exception&) {
      valido = false;
    }
  }
  if (!valido) throw CreateFmt<EqbkNFSeCheckParams>("Valor inválido para o parâmetro %s", aNome);
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasSIGISS() {
  // The names are the keys by which commands find one another: the query proxy asks for
  // "ConsultarNFSe" by that text, so renaming a row breaks its callers at run time, not at compile
  // time. Where the system needs nothing of its own, the row uses the shared Abrasf class.
  return {
      {"CorrigirXml", Comando<TqbkCorrigeXmlSIGISS>()},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaSIGISS>()},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSSIGISS>()},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeSIGISS>()},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeSIGISS>()},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentSIGISS>()},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoSIGISS>()},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeSIGISS>()},
      {"RetornaChave", Comando<TqbkRetornaChaveAbrasf>()},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlAbrasf>()},
      {"ConsultarNotasTomadas", Comando<TqbkConsultarNotasTomadasAbrasf>()},
      {"AtualizarArquivosNFSe", Comando<TqbkAtualizarAquivosNFSe>()},
      {"ObterPdfExporta", Comando<TqbkObterPDFExporta>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeSIGISS>()},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeSIGISS>()},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeSIGISS>()},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeSIGISS>()},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeSIGISS>()},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeSIGISS>()},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeSIGISS>()},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeSIGISS>()},
      {"ConsultarNotasTomadas_ViaProxy", Comando<TqbkConsultarNotasTomadas_ProxyNFSeAbrasf>()},
  };
}

void TqbkSIGISSCollection::RegisterItems() {
  // Calls the root collection by name and skips the direct parent, whose own registration would
  // otherwise run too.
  TqbkNFSeCollection::RegisterItems();
  AdicionarLinhas(LinhasSIGISS());
}

// ---- small commands ----------------------------------------------------------------------------------

void TqbkCorrigeXmlSIGISS::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The step of TqbkXMLItem is called by name, passing over the direct parent's version, so that
  // the correction below is the only treatment applied here.
  TqbkXMLItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(TratarCaracteres(xml, aComponente->GetRemoverAcentos()));
}

std::string TqbkRetornaStringQuebraDeLinhaSIGISS::RetornaQuebraDeLinhaPadrao() { return "|"; }

void TqbkExtractEscapedContentSIGISS::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(xml);
}

void TqbkAssinar_ProxyNFSeSIGISS::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Goes to the common base step rather than the direct parent's, which keeps the inherited
  // signing command from running.
  TqbkCollectionItem::InternalExecute(aComponente);
  SetResponse(Parametros().GetValue("XML"));
}

// Without a delimiter the text is returned as it is, not even trimmed. With "#", " <a/> " becomes
// "#<a/>#": the trim makes the delimiter touch the content.
std::string TqbkGerarXMLPorTX2_ProxyNFSeSIGISS::RealizarDelimitacaoLoteRps(const std::string& aXml) {
  const std::string delimitador = extra(Parametros().GetValue("Extras"), "Delimitador", false);
  if (delimitador.empty()) return aXml;
  return delimitador + fb::trim(aXml) + delimitador;
}

// ---- EnviarLoteRPS -----------------------------------------------------------------------------------

TqbkEnviarLoteRPSSIGISS::TqbkEnviarLoteRPSSIGISS()
    : TqbkEnviarLoteRPSAbrasf({"", "enviar_lote_rps_", "", "RecepcionarLoteRps.xml", 0,
                               std::vector<std::string>{"XML", "senha"}, ""}) {}

std::string TqbkEnviarLoteRPSSIGISS::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // The template is already filled when the tags are renamed, so the renaming covers both the
  // template's text and the lot, and it ends before the SOAP envelope is added.
  std::string x = TratarXmlEntrada(aComponente, Parametros().GetValue("XML"));
  if (fb::trim(LerChaveCidade(aComponente, "TagPrestacaoServico", "")) == "1") x = TrocarTagsPrestacaoServico(x);
  return EnveloparSoap(aComponente, x);
}

std::string TqbkEnviarLoteRPSSIGISS::TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  const std::string senha = senhaDe(*this);
  if (aComponente->GetValidarEsquemaAntesEnvio()) throw EqbkNFSeOperacaoIndisponivelException(kMensagemEsquema);
  // The lot goes in unescaped because it is markup itself. The password is filled in afterwards,
  // so that an empty "senha" element arriving with the lot is found as well as one in the
  // template.
  return PreencherSenha(preencher(aComponente, RetornaNomeArquivoTemplate(), {aXml}), senha);
}

std::string TqbkEnviarLoteRPSSIGISS::TrocarTagsPrestacaoServico(const std::string& aXml) {
  std::string x = aXml;
  for (const char* parte : {"dia", "mes", "ano"}) {
    // The closing ">" is part of the search, so only the exact name matches: "<dia_emissao>"
    // becomes "<dia_prest_servico>", while a longer name or a tag with attributes is left alone.
    // Opening and closing tags are replaced in turn to keep the pairs matched.
    const std::string de = std::string(parte) + "_emissao>", para = std::string(parte) + "_prest_servico>";
    x = fb::replaceAll(x, "<" + de, "<" + para);
    x = fb::replaceAll(x, "</" + de, "</" + para);
  }
  return x;
}

std::string TqbkEnviarLoteRPSSIGISS::ObterIdentificadorEnvio(const std::string& aXml) {
  const std::string numero = TextoXPathEnvio(aXml, "//*[local-name()=\"rps_num\"]");
  // The RPS number is preferred; the legacy system's id is used only when that is missing or
  // empty.
  if (!numero.empty()) return numero;
  return TextoXPathEnvio(aXml, "//*[local-name()=\"id_sis_legado\"]");
}

std::string TqbkEnviarLoteRPSSIGISS::TratarRespostaServidor(TqbkCustomNFSe*, const std::string& aResposta) {
  return TratarRespostaSIGISS(aResposta);
}

void TqbkEnviarLoteRPSSIGISS::GerarPonteirosRps(TqbkCustomNFSe*, const std::string&, const std::string&) {}

// ---- ConsultarNFSe -----------------------------------------------------------------------------------

TqbkConsultarNFSeSIGISS::TqbkConsultarNFSeSIGISS()
    : TqbkConsultarNFSeAbrasf({"ConsultarNFSe", "consultar_nfse_", "", "ConsultarNfse.xml", 4,
                               std::vector<std::string>{"NumeroNFSe", "senha", "crc", "crc_estado", "aliquota_simples"},
                               ""}) {}

std::string TqbkConsultarNFSeSIGISS::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string cnpj, inscricao, numero;
  documentoEmpresa(aComponente, cnpj, inscricao);
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  // Checked before the password is read and the template loaded, so a malformed number stops the
  // request early.
  ValidarInteiro64(numero, "NumeroNFSe");
  const std::string senha = senhaDe(*this);
  // The order is the template's: registration, CNPJ, password, the three optional values, then the
  // number. The cancellation's template takes the number fourth, so the two lists cannot be
  // swapped.
  const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(),
                                  {xmlTexto(inscricao), xmlTexto(cnpj), xmlTexto(senha),
                                   xmlTexto(Parametros().GetValue("crc")), xmlTexto(Parametros().GetValue("crc_estado")),
                                   xmlTexto(Parametros().GetValue("aliquota_simples")), xmlTexto(numero)});
  return EnveloparSoap(aComponente, x);
}

std::string TqbkConsultarNFSeSIGISS::RetornaXPathNumeroNfse() { return "//*[local-name()=\"Nota\"]"; }

// ---- CancelarNFSe ------------------------------------------------------------------------------------

TqbkCancelarNFSeSIGISS::TqbkCancelarNFSeSIGISS()
    : TqbkCancelarNFSeAbrasf({"CancelarNFSe", "cancelar_nfse_", "", "CancelarNfse.xml", 5,
                              std::vector<std::string>{"NumeroNFSe", "senha", "motivo", "email"}, ""}) {}

std::string TqbkCancelarNFSeSIGISS::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string cnpj, inscricao, numero;
  documentoEmpresa(aComponente, cnpj, inscricao);
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  ValidarInteiro64(numero, "NumeroNFSe");
  const std::string senha = senhaDe(*this);
  // The reason passes through the virtual step before it is escaped, so an override works on plain
  // text and must not escape it itself.
  const std::string motivo = TratarMotivoCancelamento(Parametros().GetValue("motivo"));
  const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(),
                                  {xmlTexto(inscricao), xmlTexto(cnpj), xmlTexto(senha), xmlTexto(numero),
                                   xmlTexto(motivo), xmlTexto(Parametros().GetValue("email"))});
  return EnveloparSoap(aComponente, x);
}

// Lower case, unlike the query's "Nota": XPath names are case-sensitive, so neither expression
// finds the other request's element.
std::string TqbkCancelarNFSeSIGISS::ComandoIdentificadorCancelamento() { return "//*[local-name()=\"nota\"]"; }

std::string TqbkCancelarNFSeSIGISS::TratarMotivoCancelamento(const std::string& aMotivo) { return aMotivo; }

// ---- ObterLinkImpressaoNfse and GerarRegisterXml ------------------------------------------------------

std::string TqbkObterLinkImpressaoSIGISS::ObterLinkImpressao(const std::string& aXml) {
  // The escaping must come before the inherited reading, which loads the text as XML; the scheme
  // is corrected on the extracted link only.
  return LinkHttps(TqbkObterLinkImpressao::ObterLinkImpressao(saturno20::EscaparEComercialSolto(aXml)));
}

std::string TqbkObterLinkImpressaoSIGISS::RetornaModeloLink() { return "//*[local-name()=\"LinkImpressao\"]"; }

std::string TqbkObterLinkImpressaoSIGISS::RetornaXPathLink() { return "LinkImpressao"; }

std::string TqbkGerarRegisterXmlNFSeSIGISS::ComandoNodeRps() { return kXPathDescricaoRps; }

std::string TqbkGerarRegisterXmlNFSeSIGISS::GerarRegisterXmlNFSe(TqbkCustomNFSe*, const std::string&, const std::string&) {
  throw EqbkNFSeOperacaoIndisponivelException(kMensagemRegistroNfse);
}

// ---- the proxies -------------------------------------------------------------------------------------

void TqbkEnviar_ProxyNFSeSIGISS::InternalExecute(TqbkCustomNFSe*) {
  // Raised before any parameter is read, so the caller gets this message even when the call lacks
  // required values.
  throw EqbkNFSeEnvioAssincronoInexistente(kMensagemAssincrono);
}

void TqbkEnviarSincrono_ProxyNFSeSIGISS::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  const std::string senha = extra(Parametros().GetValue("Extras"), "senha", true);
  // Must come before the inherited flow below, since the send command's TratarXmlEntrada requires
  // "senha" among its own parameters and does not look at the Extras.
  ObterComandoEnvio(aComponente)->Parametros().SetValue("senha", senha);
  TqbkEnviarSincrono_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

std::string TqbkEnviarSincrono_ProxyNFSeSIGISS::PrepararXmlEnvio(TqbkCustomNFSe*, const std::string& aXml) {
  return fb::trim(aXml);
}

std::string TqbkEnviarSincrono_ProxyNFSeSIGISS::MontarRetornoSincrono(TqbkCustomNFSe* aComponente,
                                                                      const std::string& aResposta,
                                                                      TqbkCollectionItem* aComando) {
  const std::string tratada = TratarRespostaSincrona(aComponente, aResposta);
  // Two kinds of failure are told apart here: a refusal is read from the treated content, while a
  // SOAP fault is searched in the reply as received, because the treatment may have removed the
  // envelope. Either one gives the answer without a protocol; the rest goes on as a success.
  if (temValor(tratada, RetornaXPathCodigoErro()) || falhaSoap(aResposta)) return RetornoSemProtocolo(aComando);
  return MontarRetornoEnvioSincrono(aComponente, tratada);
}

std::string TqbkEnviarSincrono_ProxyNFSeSIGISS::TratarRespostaSincrona(TqbkCustomNFSe*, const std::string& aResposta) {
  // A fault carries no "Resultado" to extract, so the reply is returned whole.
  if (fb::ifind(aResposta, "</faultstring>") != std::string::npos) return aResposta;
  // A refusal whose text holds an escaped "<" is still read as the refusal it is.
  return TqbkSOAPItem::ConteudoMensagem(TqbkCustomNFSe::RemoverEnvelopeSoap(aResposta),
                                        "//*[local-name()=\"Resultado\"]");
}

std::string TqbkEnviarSincrono_ProxyNFSeSIGISS::RetornaXPathCodigoErro() { return kXPathResultadoFalha; }

// Selects the outcome mark, a "Resultado" of exactly "1", and not the element with the note's
// number.
std::string TqbkEnviarSincrono_ProxyNFSeSIGISS::RetornaXPathNumeroNfseSincrono() { return kXPathResultadoSucesso; }

void TqbkConsultarLote_ProxyNFSeSIGISS::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kMensagemNaoSuportada);
}

void TqbkConsultarNFSePorRPS_ProxyNFSeSIGISS::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kMensagemNaoSuportada);
}

void TqbkConsultarNota_ProxyNFSeSIGISS::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  const std::string extras = Parametros().GetValue("Extras");
  const std::string senha = extra(extras, "senha", true);
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSe");
  TqbkParams& p = consulta->Parametros();
  // Every parameter is written, the optional ones too when empty, so that no value set earlier on
  // the query command is sent with this request.
  p.SetValue("senha", senha);
  p.SetValue("crc", extra(extras, "crc", false));
  p.SetValue("crc_estado", extra(extras, "crc_estado", false));
  p.SetValue("aliquota_simples", extra(extras, "aliquota_simples", false));
  // Passed on unchecked: the query's MontarXMLEnvio refuses a value that is not a 64-bit integer.
  p.SetValue("NumeroNFSe", Parametros().GetValue("NumeroNota"));
  SetResponse(executar(aComponente, consulta));
}

void TqbkCancelarNota_ProxyNFSeSIGISS::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  // The password and the number are read before the cancellation command is touched, so a failure
  // in either leaves its parameters as they were.
  const std::string senha = extra(extras, "senha", true);
  const std::string numero = ObterNumeroNFSe();
  TqbkParams& p = aComponente->ObterComando(RetornaComandoCancelamento())->Parametros();
  p.SetValue("senha", senha);
  p.SetValue("NumeroNFSe", numero);
  p.SetValue("motivo", extra(extras, "motivo", false));
  p.SetValue("email", extra(extras, "email", false));
}

std::string TqbkCancelarNota_ProxyNFSeSIGISS::RetornaXPathSucessoCancelamento() { return kXPathResultadoSucesso; }

std::string TqbkCancelarNota_ProxyNFSeSIGISS::RetornaXPathMensagemRetorno() { return kXPathResultadoFalha; }

// Looks at any depth below "DescricaoErros", so it can match several errors in one reply.
std::string TqbkCancelarNota_ProxyNFSeSIGISS::XmlSelectMotivoFalhaCancelamento() {
  return "//*[local-name()=\"DescricaoErros\"]//*[local-name()=\"DescricaoErro\"]";
}

}  // namespace fb::nfse::sigiss
