/*
 * Builds, sends and interprets the Cotia messages and turns stored replies into print records. A
 * proxy command checks its input, copies its parameters into the web command it finds by alias,
 * runs it and shapes the reply; TqbkCotiaItem does the POST for the web commands. The link between
 * sending and printing is on disk: a send writes pointer files that name its request log, and the
 * register command later rebuilds the same key from CNPJ and verification code to find that log.
 * Parameters therefore have to be set on a web command before it runs, and pointers exist only
 * after a send that returned verification codes.
 */
#include "fiscal/nfse/providers/qbkCotiaCollection.h"

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Format.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeException.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkNFSeRest.h"

namespace fb::nfse::cotia {

namespace {

// These paths match on local-name(), so a namespace prefix or default namespace in the reply does
// not hide the elements.
const char* const kXPathNota = "//*[local-name()=\"notaFiscal\"]";
// Matches statusEmissao only as a direct child of notaFiscal; one placed elsewhere reads as blank
// here, although the plain text search of ConferirResposta would still find it.
const char* const kXPathStatus = "//*[local-name()=\"notaFiscal\"]/*[local-name()=\"statusEmissao\"]";
const char* const kXPathCodigos = "//*[local-name()=\"notaFiscal\"]/*[local-name()=\"codigoVerificacao\"]";
// Takes a 1-based note index and then an element name, in that order; the element may sit at any
// depth below the note. Index 2 with "link" reads the link of the second notaFiscal.
const char* const kXPathValorNota = "//*[local-name()=\"notaFiscal\"][%d]//*[local-name()=\"%s\"]";
const char* const kPrefixoComunicacao = "Ocorreu um erro durante a comunicação com o servidor: ";

// The result of LerValorXPath is dropped and the text starts empty, so callers judge success only
// by whether the returned text is blank.
std::string ValorXPath(const std::string& aXml, const std::string& aXPath) {
  std::string v;
  fb::engine::LerValorXPath(aXml, aXPath, v);
  return v;
}

// Malformed text counts as 0 instead of reaching LoadXML, so a caller cannot tell "not XML" from
// "no such node" by the count alone.
int ContarNos(const std::string& aXml, const std::string& aXPath) {
  if (!fb::xml::Document::isWellFormed(aXml)) return 0;
  fb::engine::TqbkXPath doc;
  doc.LoadXML(aXml);
  return doc.SelectNodes(aXPath) ? static_cast<int>(doc.GetNodeList().size()) : 0;
}

// Line breaks go out of the template before it is filled, so this step does not touch the values
// inserted later.
std::string Modelo(TqbkCustomNFSe* aComponente, const std::string& aNome) {
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome));
}

// The Extras "Senha" trimmed. It goes only in the Basic credential of the Authorization header,
// which EnviarRest masks; a message that names it shows the mask in its place.
std::string SenhaDosExtras(const std::string& aExtras) {
  std::string senha;
  LerParametroExtra(aExtras, "Senha", true, senha);
  return fb::trim(senha);
}

}  // namespace

// The layout of this key decides which pointer file is found: changing the width, the fill or the
// order of the parts would orphan the pointers already on disk. An 11-digit document gains three
// zeros, a 14-digit one none.
fb::engine::PartesChavePonteiro PartesChaveCotia(const std::string& aDocumento, const std::string& aCodigoVerificacao) {
  return {{aDocumento, 14, '0'}, {aCodigoVerificacao}};
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasCotia() {
  // The aliases are also lookup keys inside this collection: the query proxy, for example, asks
  // for "ConsultarNFSe" by that text, so an alias and its callers have to change together.
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSCotia>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeCotia>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeCotia>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeCotia>(), true},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaCotia>(), true},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlCotia>(), true},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoCotia>(), true},
      {"ObterPdfExporta", Comando<TqbkObterPDFExporta>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeCotia>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeCotia>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeCotia>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeCotia>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeCotia>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeCotia>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeCotia>(), true},
  };
}

// The base rows go in first so that the Cotia rows, added after them, take over the aliases they
// share.
void TqbkCotiaCollection::RegisterItems() {
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasCotia());
}

// ---- the web commands ------------------------------------------------------------------------------

std::string TqbkCotiaItem::LerSenha() { return SenhaDosExtras(Parametros().GetValue("Extras")); }

// Resolves the address and the password before it looks at the registration, so when several are
// missing the earlier failure is the one reported. Whatever fails during the POST leaves here as a
// communication exception, which gives callers one type to handle.
std::string TqbkCotiaItem::EnviarRequisicao(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  const std::string url = aComponente->ObterUrlServico(RetornaTipoServico(), RetornaNomeServico());
  const std::string senha = LerSenha();
  if (aComponente->GetInscricaoMunicipal().empty())
    throw EqbkNFSeCheckParams(
        "Ocorreu um erro ao obter o TOKEN: É obrigatório informar a inscrição Municipal do remetente.");
  TqbkRequisicaoRest r;
  r.Url = url;
  r.Metodo = "POST";
  r.Corpo = aRequisicao;
  // A time limit set in the command's own data wins; otherwise the 600000 ms default applies,
  // which is 10 minutes.
  r.TimeOut = GetDados().TimeOut.value_or(kTimeOutCotia);
  r.Autenticacao = TqbkAutenticacaoRest::Credencial;
  // The whole credential is a secret of the run (EnviarRest registers it before sending).
  r.Segredo = aComponente->GetInscricaoMunicipal() + "-" + senha;
  try {
    return EnviarRest(aComponente, r).Corpo;
  } catch (const EqbkNFSeComunicationServerErrorException&) {
    // Already the right type, so it passes with its own message; the general handler below would
    // put the communication prefix in front of it.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeComunicationServerErrorException(std::string(kPrefixoComunicacao) + e.what());
  }
}

// Markup inside a CDATA section is plain text to XPath, so the sections are opened before the
// search. A command without an identifier path gets an empty identifier.
std::string TqbkCotiaItem::ObterIdentificadorEnvio(const std::string& aXml) {
  const std::string xpath = GetDados().XPathIdentificador;
  return xpath.empty() ? std::string() : ValorXPath(ExtrairCData(aXml), xpath);
}

// Works on the stored response, so it has to run after the base ExecutarEnvio. It is a
// case-insensitive text search, not a parse: any reply containing the word passes, whatever status
// it carries, and judging that value is left to the proxy.
void TqbkCotiaItem::ConferirResposta() {
  const std::string resposta = GetResponse();
  if (resposta.empty() || fb::ifind(resposta, "statusEmissao") == std::string::npos)
    throw EqbkNFSeComunicationServerErrorException(std::string(kPrefixoComunicacao) +
                                                   "Verifique o token (senha) informado: " + fb::engine::kMascaraSegredo +
                                                   ", e envie novamente");
}

// CNPJPrestador is not part of the message; it is a parameter because ExecutarEnvio needs it for
// the pointer keys.
TqbkEnviarLoteRPSCotia::TqbkEnviarLoteRPSCotia()
    : TqbkCotiaItem({.NomeServico = "RecepcionarLoteRpsSincrono", .PrefixoArquivoLog = "enviar_lote_rps_",
                     .TipoServico = 0, .Parametros = std::vector<std::string>{"XML", "Extras", "CNPJPrestador"},
                     .XPathIdentificador = "//*[local-name()=\"numeroRps\"]"}) {}

// XML is read as optional with an empty default, so a missing message is not refused at this
// point.
std::string TqbkEnviarLoteRPSCotia::MontarXMLEnvio(TqbkCustomNFSe*) {
  std::string xml;
  Parametros().GetValueChecked("XML", false, xml, std::string());
  return xml;
}

// Sends first, then writes the pointers, and checks the reply last. The order matters: pointers
// need the verification codes of the reply, and the final check may raise.
void TqbkEnviarLoteRPSCotia::ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  TqbkSOAPItem::ExecutarEnvio(aComponente, aRequisicao);
  const std::string resposta = GetResponse();
  if (!resposta.empty() && fb::ifind(resposta, "statusEmissao") != std::string::npos &&
      fb::xml::Document::isWellFormed(resposta)) {
    // The city has issued the notes by now: a pointer that cannot be written is recorded, never
    // raised (the caller would send the same RPS again).
    try {
      const std::string documento = Parametros().GetValue("CNPJPrestador");
      // The keys are all collected before a file is written, so one note with a blank code stops
      // the pointers of the whole reply, not just its own.
      std::vector<std::string> chaves;
      const int n = ContarNos(resposta, kXPathCodigos);
      // XPath positions start at 1, hence the loop from 1 to n: two codes in the reply read notes
      // 1 and 2.
      for (int i = 1; i <= n; ++i) {
        const std::string codigo = ValorXPath(resposta, fb::formatMessage(kXPathValorNota, i, "codigoVerificacao"));
        if (codigo.empty())
          throw CreateFmt<EqbkNFSeException>(
              "Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"", "codigoVerificacao");
        chaves.push_back(fb::engine::ChavePonteiro(PartesChaveCotia(documento, codigo)));
      }
      // Each key leads to the log of this request, which is the text ExtrairRpsDosArquivosDeLog
      // opens when the note is printed.
      GerarArquivosPonteiro(GetArquivoLogEnvio(), chaves);
    } catch (const std::exception& e) {
      // Constructing the exception object is what records the message; it is deliberately not
      // thrown.
      EqbkNFSeXmlInvalidoServico registro(e.what());
    }
  }
  // Stands outside the try block, so a reply without statusEmissao does reach the caller as an
  // exception, unlike a pointer failure.
  ConferirResposta();
}

TqbkConsultarNFSeCotia::TqbkConsultarNFSeCotia()
    : TqbkCotiaItem({.NomeServico = "esConsultarNfse", .PrefixoArquivoLog = "consultar_nfse_",
                     .NomeArquivoTemplate = "ConsultarNfse.xml", .TipoServico = 4,
                     .Parametros = std::vector<std::string>{"NumeroNFSe", "Extras"},
                     .XPathIdentificador = "//*[local-name()=\"codigoVerificacao\"]"}) {}

// The homologation refusal comes before the parameters are read, so it wins over a missing number.
// Both of those exceptions keep their own type; only failures while filling the template are
// turned into EqbkNFSeException.
std::string TqbkConsultarNFSeCotia::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  if (aComponente->GetAmbiente() == akHomologacao)
    throw EqbkNFSeOperacaoIndisponivelException("Consulta de NFSe em homologação indisponível para Cotia - SP.");
  std::string numero;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  try {
    const std::string nome = RetornaNomeArquivoTemplate();
    // The values are texts of the message: escaped, so none changes its structure.
    const std::string xml = TqbkCustomNFSe::PreencherTemplate(
        Modelo(aComponente, nome), nome, EscaparXml(aComponente->GetInscricaoMunicipal()), EscaparXml(numero));
    return TratarXmlEntrada(aComponente, xml);
  } catch (const std::exception& e) {
    throw EqbkNFSeException(e.what());
  }
}

TqbkCancelarNFSeCotia::TqbkCancelarNFSeCotia()
    : TqbkCotiaItem({.NomeServico = "CancelarNFSe", .PrefixoArquivoLog = "cancelar_nfse_",
                     .NomeArquivoTemplate = "CancelarNfseEnvio.xml", .TipoServico = 5,
                     .Parametros = std::vector<std::string>{"ChaveNota", "Extras"},
                     .XPathIdentificador = "//*[local-name()=\"numeroNota\"]"}) {}

// As in the query, homologation is refused before a parameter is looked at.
std::string TqbkCancelarNFSeCotia::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  if (aComponente->GetAmbiente() == akHomologacao)
    throw EqbkNFSeOperacaoIndisponivelException("Cancelamento de NFSe em homologação indisponível para Cotia - SP.");
  std::string chave, extras;
  Parametros().GetValueChecked("ChaveNota", true, chave, std::string());
  Parametros().GetValueChecked("Extras", true, extras, std::string());
  std::string codigo;
  LerParametroExtra(extras, "CodigoCancelamento", false, codigo);
  // Trimming serves only this test: a code of blanks becomes "11", while any other code goes into
  // the message as it was read.
  if (fb::trim(codigo).empty()) codigo = "11";
  const std::string nome = "CancelarNfseEnvio.xml";
  const std::string xml =
      TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome), nome, EscaparXml(codigo), EscaparXml(chave));
  // A second removal after filling, so line breaks that came in with the code or the note key are
  // taken out as well.
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(xml);
}

// No pointer is written for a cancellation; the reply only has to pass the statusEmissao check.
void TqbkCancelarNFSeCotia::ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  TqbkSOAPItem::ExecutarEnvio(aComponente, aRequisicao);
  ConferirResposta();
}

// ---- small commands --------------------------------------------------------------------------------

std::string TqbkRetornaStringQuebraDeLinhaCotia::RetornaQuebraDeLinhaPadrao() { return "&#xD;"; }

void TqbkCorrigeCaracteresXmlCotia::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkXMLItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  // Text without a CDATA opening skips the removal and is returned exactly as received.
  if (fb::ifind(xml, "<![CDATA[") != std::string::npos) xml = fb::engine::RemoveCData(xml);
  SetResponse(xml);
}

std::string TqbkObterLinkImpressaoCotia::ObterLinkImpressao(const std::string& aXml) {
  // Checked before the base search so that malformed input is reported as a bad Xml parameter.
  if (!fb::xml::Document::isWellFormed(aXml))
    throw EqbkNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
  return TqbkObterLinkImpressao::ObterLinkImpressao(aXml);
}

std::string TqbkObterLinkImpressaoCotia::RetornaModeloLink() { return "//*[local-name()=\"link\"]"; }
std::string TqbkObterLinkImpressaoCotia::RetornaXPathLink() { return "link"; }

// Calls TqbkCollectionItem directly and so bypasses the InternalExecute of the signing proxy it
// derives from.
void TqbkAssinar_ProxyNFSeCotia::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  SetResponse(Parametros().GetValue("XML"));
}

// ---- the register ----------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeCotia::GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                                const std::string& aRpsLogEnvio) {
  // CDATA is opened first because the replacements below compare literal tags.
  std::string xml = ExtrairCData(aXml);
  // A query reply has consultaResposta where a send reply has nfeResposta with notaFiscal inside.
  // Renaming the wrapper lets the same notaFiscal paths serve both. The match is exact text, so an
  // opening tag with attributes or a prefix would stay as it is.
  xml = fb::replaceAll(xml, "<consultaResposta>", "<nfeResposta><notaFiscal>");
  xml = fb::replaceAll(xml, "</consultaResposta>", "</notaFiscal></nfeResposta>");
  // An empty log has to stay empty: that is what later sends ExtrairRpsDosArquivosDeLog to the
  // pointer file instead of a given text.
  const std::string log = aRpsLogEnvio.empty() ? aRpsLogEnvio : SubstituirQuebrasDeLinha(aComponente, aRpsLogEnvio);
  return TqbkGerarRegisterXmlNFSeAbrasf::GerarRegisterXmlNFSe(aComponente, xml, log);
}

// The RPS and the NFS-e are both read from the same notaFiscal element, so one index addresses
// both sides of a record.
std::string TqbkGerarRegisterXmlNFSeCotia::ComandoNodeRps() { return kXPathNota; }
std::string TqbkGerarRegisterXmlNFSeCotia::ComandoNodeNfse() { return kXPathNota; }
// The placeholder is left unfilled here; the text is a pattern that still needs its index.
std::string TqbkGerarRegisterXmlNFSeCotia::ComandoNodeNfsePorIndice() { return std::string(kXPathNota) + "[%d]"; }

// Ignores the parent name and searches below the note at the given index. A missing element gives
// empty text, not an error.
std::string TqbkGerarRegisterXmlNFSeCotia::ObterValorNo(fb::engine::TqbkXPath& aSelecao, const std::string&, int aIndice,
                                                        const std::string& aFilho) {
  const std::string xpath = fb::formatMessage(kXPathValorNota, aIndice, aFilho);
  return aSelecao.SelectNode(xpath) ? aSelecao.GetNode().text() : std::string();
}

// The reply's verification code takes the place of the RPS number as the search key. The Rps tag
// is opened and closed in every normal run, so a note whose log is not found still gets an empty
// Rps element.
void TqbkGerarRegisterXmlNFSeCotia::ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao,
                                                  int aIndice, const std::string& aRpsLogEnvio) {
  AbrirTag("Rps");
  const std::string codigo = ObterValorNo(aSelecao, std::string(), aIndice, "codigoVerificacao");
  const std::string rps =
      ExtrairRpsDosArquivosDeLog(aComponente->GetCNPJ(), codigo, std::string(), std::string(), aComponente, aRpsLogEnvio);
  if (!rps.empty()) AdicionarTexto(ObterElementoRaiz(RemoverNamespaces(rps)));
  FecharTag("Rps");
}

// Here aNumero carries the verification code. A log text passed in has priority; otherwise the
// path is key, pointer file, log name, log text. A missing key, pointer or log gives empty text,
// while a read failure is raised as a print exception.
std::string TqbkGerarRegisterXmlNFSeCotia::ExtrairRpsDosArquivosDeLog(const std::string& aCnpj,
                                                                      const std::string& aNumero, const std::string&,
                                                                      const std::string&, TqbkCustomNFSe* aComponente,
                                                                      const std::string& aRpsLogEnvio) {
  try {
    if (!aRpsLogEnvio.empty()) return ObterRpsDoArquivoDeLog(aRpsLogEnvio, aCnpj, aNumero, std::string(), std::string());
    if (aCnpj.empty() || aNumero.empty()) return {};
    const std::string ponteiro =
        fb::engine::ArquivoPonteiro(aComponente->GetDiretorioXmlImpressao(), PartesChaveCotia(aCnpj, aNumero));
    std::error_code ec;
    // The error_code overload reports a file that cannot be examined as false instead of throwing,
    // so an absent pointer simply means no RPS.
    if (ponteiro.empty() || !std::filesystem::is_regular_file(ponteiro, ec)) return {};
    const std::string nome = fb::trim(GetKarstUtils().LerArquivo(ponteiro));
    // The lot's log, named by the pointer of each of its notes, is read once a run.
    const std::string* log = nome.empty() ? nullptr : LogsLidos().Texto(nome, GetKarstUtils());
    return log ? ObterRpsDoArquivoDeLog(*log, aCnpj, aNumero, std::string(), std::string()) : std::string();
  } catch (const EqbkNFSeImpressaoException&) {
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeImpressaoException(e.what());
  }
}

// The document and number are ignored: the whole log comes back, not one RPS cut out of it.
std::string TqbkGerarRegisterXmlNFSeCotia::ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string&,
                                                                  const std::string&, const std::string&,
                                                                  const std::string&) {
  // The print component turns the markers back into the escaped markup (marked once a run for a
  // log kept unchanged).
  return LogsLidos().Transformado(aLog, "###lt###", [](const std::string& aTexto) {
    // Only the escaped angle brackets become markers; literal ones keep the log's own structure.
    // An escaped opening tag named a turns into ###lt###a###gt###.
    return fb::replaceAll(fb::replaceAll(aTexto, "&lt;", "###lt###"), "&gt;", "###gt###");
  });
}

// ---- the proxies -----------------------------------------------------------------------------------

void TqbkEnviarSincrono_ProxyNFSeCotia::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Runs the generic item step directly instead of the 2.x proxy's own execution, whose work is
  // replaced by the lines below.
  TqbkCollectionItem::InternalExecute(aComponente);
  const std::string xml = Parametros().GetValue("XML");
  // Two notaFiscal elements are refused before anything is prepared or sent. Zero is not refused
  // here, and malformed text also counts as zero.
  if (ContarNos(xml, kXPathNota) > 1)
    throw EqbkNFSeOperacaoIndisponivelException(
        "Envio síncrono em lote não disponível para Cotia - SP. Envie apenas 1 RPS por vez.");
  const std::string mensagem = PrepararXmlEnvio(aComponente, xml);
  TqbkCollectionItem* envio = ObterComandoEnvio(aComponente);
  // The command reads only its own parameters, so these three have to be in place before its
  // InternalExecute.
  envio->Parametros().SetValue("XML", mensagem);
  envio->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
  // Same source as the CNPJ used by ObterChaveRps, which keeps the pointer key written now equal
  // to the one looked up at print time.
  envio->Parametros().SetValue("CNPJPrestador", aComponente->GetCNPJ());
  envio->InternalExecute(aComponente);
  SetResponse(MontarRetornoSincrono(aComponente, envio->GetResponse(), envio));
}

std::string TqbkEnviarSincrono_ProxyNFSeCotia::TratarRespostaSincrona(TqbkCustomNFSe*, const std::string& aResposta) {
  return aResposta;
}

std::string TqbkEnviarSincrono_ProxyNFSeCotia::MontarRetornoSincrono(TqbkCustomNFSe* aComponente,
                                                                    const std::string& aResposta,
                                                                    TqbkCollectionItem* aComando) {
  const std::string resposta = TratarRespostaSincrona(aComponente, aResposta);
  const bool bemFormada = fb::xml::Document::isWellFormed(resposta);
  // XPath is tried only on well-formed text; otherwise the status stays blank and the last
  // condition below rejects the reply.
  const std::string status = bemFormada ? fb::trim(ValorXPath(resposta, kXPathStatus)) : std::string();
  // A blank status is accepted along with "200", provided the reply is well-formed and is not the
  // 401 page. With "200" the reply is returned; with any other value, such as "400", the result
  // comes from RetornoSemProtocolo.
  if ((status.empty() || status == "200") && fb::ifind(resposta, "HTTP Status 401 - Unauthorized") == std::string::npos &&
      bemFormada)
    return MontarRetornoEnvioSincrono(aComponente, resposta);
  // Recorded in the exception log, not raised; the password is a secret of the run, so the line
  // shows the mask in its place.
  EqbkNFSeException registro("Token Utilizado no envio Sincrono: " + aComponente->GetInscricaoMunicipal() + "-" +
                             fb::engine::kMascaraSegredo);
  return RetornoSemProtocolo(aComando);
}

std::string TqbkEnviarSincrono_ProxyNFSeCotia::MontarRetornoEnvioSincrono(TqbkCustomNFSe* aComponente,
                                                                         const std::string& aResposta) {
  // Without the Cabecalho option the caller gets the raw reply; the wrapper below is built only on
  // request.
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return aResposta;
  std::string xml = RestaurarQuebrasDeLinha(aComponente, aResposta);
  // The reply is nested in another element, where an XML declaration would make the document
  // malformed, so only its root element is kept. Text that is not well-formed goes in unchanged.
  if (fb::xml::Document::isWellFormed(xml)) xml = ObterElementoRaiz(xml);
  const std::string status = fb::trim(ValorXPath(xml, kXPathStatus));
  // A blank status gives "undefined", "200" gives "LoteNotas" and any other value "ListaErros".
  const std::string tipo = status.empty() ? "undefined" : status == "200" ? "LoteNotas" : "ListaErros";
  return "<EnviarLoteSincrono><Header><TipoRetorno>" + tipo + "</TipoRetorno></Header><EnvioLoteSincrono>" + xml +
         "</EnvioLoteSincrono></EnviarLoteSincrono>";
}

void TqbkConsultarNota_ProxyNFSeCotia::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The query command takes its password from its own Extras, so they are copied before the base
  // run triggers it.
  aComponente->ObterComando("ConsultarNFSe")->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
  TqbkConsultarNota_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

// Only fills the cancel command. The environment check and the default code are applied later,
// when that command builds its message.
void TqbkCancelarNota_ProxyNFSeCotia::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  const std::string numero = ObterNumeroNFSe();
  TqbkParams& p = aComponente->ObterComando(RetornaComandoCancelamento())->Parametros();
  p.SetValue("ChaveNota", numero);
  p.SetValue("Extras", Parametros().GetValue("Extras"));
}

// Raises before reading a parameter or looking up a command, so nothing is sent; the two overrides
// after it work the same way.
void TqbkConsultarLote_ProxyNFSeCotia::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Consulta de Lote não disponível para Cotia - SP.");
}

void TqbkConsultarNFSePorRPS_ProxyNFSeCotia::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException("Consulta de NFSe por RPS não disponível para Cotia - SP.");
}

void TqbkEnviar_ProxyNFSeCotia::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(
      "Envio assíncrono não disponível para Cotia - SP, utilize o envio síncrono.");
}

}  // namespace fb::nfse::cotia
