/*
 * Builds, signs and sends three kinds of NF-e event, and prints or e-mails a correction letter.
 * Each send runs the same path: check the arguments, fill a template, sign, send the lot, then
 * read the status the reply gives to this very event; a registered event also gets a recipient
 * file. tipoEvento_ is shared with the base class through GetTipoEvento, so each operation sets it
 * before it builds the event id. Printing goes through ImprimirCCeComo, which refuses a letter
 * that is not authorised and hands the text and parameters to the DANFE object.
 */
#include "fiscal/nfe/component/qbkNFeEventos.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/Encoding.h"
#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/component/qbkNFeEventosUtils.h"
#include "fiscal/nfe/component/qbkNFeXmlDestinatario.h"
#include "common/xml/XmlOutside.h"
#include "platform/server/KarstUtils.h"

namespace fb::nfe {
namespace fs = std::filesystem;

namespace {

// True for an empty text as well, so callers test the length or emptiness separately. Bytes of
// accented characters fail the range test.
bool soDigitos(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// CR LF, a lone CR or a lone LF: one blank each.
std::string quebrasEmBranco(const std::string& t) {
  std::string s;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\r') {
      s += ' ';
      if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
    } else if (t[i] == '\n') {
      s += ' ';
    } else {
      s += t[i];
    }
  }
  return s;
}

// An empty path stays empty: adding the slash would turn it into the root folder.
std::string comBarraEventos(std::string p) {
  if (!p.empty() && p.back() != '/' && p.back() != '\\') p += '/';
  return p;
}

// Minutes east of UTC: "-03:00" gives h = 3, m = 0, v = 180 and so -180. A text that is not six
// characters long counts as -180 too. The digits are not checked here; the senders run
// ValidarFusoHorario first.
int offsetMinutos(const std::string& fuso) {
  if (fuso.size() != 6) return -180;
  int h = (fuso[1] - '0') * 10 + (fuso[2] - '0'), m = (fuso[4] - '0') * 10 + (fuso[5] - '0');
  int v = h * 60 + m;
  return fuso[0] == '-' ? -v : v;
}

// Shared by DataHoraValida and FormatarDataHora, so that a text accepted in this form is also the
// one sent unchanged.
const char* kMascaraDataHora = "####-##-##T##:##:##";

}  // namespace

// danfe is a function, not the object: it is called only when a letter is printed, so events can
// be sent without a print engine registered.
TqbkNFeEventos::TqbkNFeEventos(fb::platform::TqbkKarstX& karstX, TqbkEmailSettings& emailSettings,
                               fb::platform::TqbkKarstUtils& utils, const std::string& diretorioLogErro,
                               TObterDanfe danfe)
    : TqbkEventos(karstX, emailSettings, utils), danfe_(std::move(danfe)) {
  DiretorioLogErro = diretorioLogErro;
}

// ---- shared checks ------------------------------------------------------------------------------

bool TqbkNFeEventos::DataHoraValida(const std::string& dataHora) {
  // Blank is valid because FormatarDataHora fills in the current time. The forms accepted here
  // must stay the same as those it can convert, or a date that cannot be read would go out as a
  // default DateTime.
  if (fb::trim(dataHora).empty()) return true;
  if (TqbkEventosXMLUtils::ConferirMascara(dataHora, kMascaraDataHora)) return true;
  auto d = fb::parseDateBr(fb::trim(dataHora));
  return d.has_value() && d->valid();
}

std::string TqbkNFeEventos::FormatarDataHora(const std::string& dataHora, const std::string& fuso) {
  if (TqbkEventosXMLUtils::ConferirMascara(dataHora, kMascaraDataHora)) return dataHora;
  fb::DateTime d;
  // Starts from UTC, so the time zone of the machine plays no part: at 12:00 UTC with "-03:00" the
  // result is 09:00. The offset itself is not in the result; the callers append it.
  if (fb::trim(dataHora).empty())
    d = fb::DateTime::nowUtc().addSeconds(static_cast<long long>(offsetMinutos(fuso)) * 60);
  else
    d = fb::parseDateBr(fb::trim(dataHora)).value_or(fb::DateTime{});
  return fb::formatDateTime("yyyy-mm-dd\"T\"hh:nn:ss", d);
}

void TqbkNFeEventos::ValidarParametrosEvento(const std::string& dataHora, const std::string& chave,
                                             const std::string& fuso) {
  // The order decides which exception the caller sees when several arguments are wrong. The
  // cancellation and the manifest share these checks; EnviarCCe has its own, with another
  // exception class.
  if (!utils_.ValidarFusoHorario(fuso))
    throw EqbkNFeEventosFusoHorarioInvalidException(
        "Fuso Horario do evento inválido, o valor deve ser no formato -HH:MM", DiretorioLogErro);
  if (!DataHoraValida(dataHora))
    throw EqbkNFeEventosDataHoraInvalidException("Data/Hora do evento inválida", DiretorioLogErro);
  if (fb::trim(chave).empty()) throw EqbkNFeEventosChaveInvalidException("Chave da NF-e está vazia", DiretorioLogErro);
  if (fb::utf8Length(chave) != 44)
    throw EqbkNFeEventosChaveInvalidException("Chave da NF-e deve conter exatamente 44 dígitos", DiretorioLogErro);
  if (!soDigitos(chave))
    throw EqbkNFeEventosChaveInvalidException("Chave da NF-e deve conter apenas números", DiretorioLogErro);
}

std::string TqbkNFeEventos::Autor() const { return MontarTagDocumento(true, CNPJ); }

namespace {

// The answer a reply gives to the request's own event (its key, type and sequence), never a status
// or key written elsewhere in it: another event's answer, a comment or a CDATA section. Without a
// request, the event the text itself carries (a processed event), or else the text's only answer.
struct RespostaAoEvento {
  std::string cStat, chNFe;
};

// Finds the one evento element that was asked about and lets RespostaAoPedido pick its answer by
// infEvento and chNFe. Text that cannot be parsed, or any other failure, gives two empty fields,
// which the callers read as not registered.
RespostaAoEvento respostaAoEvento(const std::string& resposta, const std::string& pedido) {
  using fb::platform::TqbkKarstUtils;
  try {
    const fb::xml::Document docResposta = TqbkKarstUtils::LerDocumento(resposta);
    std::optional<fb::xml::Document> docPedido;
    if (!pedido.empty()) docPedido = TqbkKarstUtils::LerDocumento(pedido);
    // Without a request the reply is searched for the event itself, as in a processed file that
    // holds both the event and its answer.
    const fb::xml::Node raizPedido = docPedido ? docPedido->root() : docResposta.root();
    fb::xml::Node propria;
    std::vector<fb::xml::Node> eventos;
    // The senders pass the signed event alone, with evento as the root; in a wrapped request or
    // processed file it lies deeper.
    if (raizPedido.localName() == "evento") eventos.push_back(raizPedido);
    else eventos = fb::xml::elementsNamed(raizPedido, "evento");
    // With two or more events none is chosen by position. If a request was given but does not hold
    // exactly one event, the fallback below is not used either, so a status is not credited to an
    // event that cannot be identified.
    if (eventos.size() == 1) {
      propria = TqbkKarstUtils::RespostaAoPedido(docResposta, TqbkKarstUtils::FilhoUnico(eventos.front(), "infEvento"),
                                                 "retEvento", "infEvento", "chNFe");
    } else if (!docPedido) {
      // A bare reply carries no evento. Its answer counts only when it is the single retEvento;
      // with two there is no telling which is meant.
      const std::vector<fb::xml::Node> respostas = fb::xml::elementsNamed(docResposta.root(), "retEvento");
      if (respostas.size() == 1) propria = TqbkKarstUtils::FilhoUnico(respostas.front(), "infEvento");
    }
    return {TqbkKarstUtils::CampoUnico(propria, "cStat"), TqbkKarstUtils::CampoUnico(propria, "chNFe")};
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

std::string TqbkNFeEventos::CStatRetEvento(const std::string& resposta, const std::string& pedido) const {
  return respostaAoEvento(resposta, pedido).cStat;
}

bool TqbkNFeEventos::CCeAutorizada(const std::string& arquivoOuXml) {
  std::string texto = arquivoOuXml;
  // The argument is tried as a file first; when no such file exists it is taken as the XML text.
  // Text that LerXml rejects makes the letter unauthorised instead of raising an error.
  if (std::string p = ArquivoExistenteNFe(utils_.ExpandirCaminho(arquivoOuXml)); !p.empty()) texto = utils_.LerArquivo(p);
  try {
    texto = utils_.LerXml(texto);
  } catch (const std::exception&) {
    return false;
  }
  const std::string c = CStatRetEvento(texto);
  return c == "135" || c == "136";
}

// ---- correction letter ---------------------------------------------------------------------------

std::string TqbkNFeEventos::EnviarCCe(const std::string& chave, const std::string& texto,
                                      const std::string& dataHora, const std::string& cOrgao,
                                      const std::string& lote, int sequencia, const std::string& fusoArg) {
  using E = EqbkEventoCheckParams;
  const std::string& log = DiretorioLogErro;
  // Set before GerarIdEvento and the signing, since the base class learns the event type from
  // GetTipoEvento. A later cancellation or manifest overwrites it.
  tipoEvento_ = "110110";
  // The checks stop at the first failure, before anything is built, signed or logged. Lengths are
  // counted in characters, not bytes, so an accented letter in the correction text counts once: 14
  // characters are refused, 15 pass.
  if (fb::trim(chave).empty()) throw E("Chave da NF-e está vazia.", log);
  if (!soDigitos(chave)) throw E("Chave da NF-e deve conter apenas números.", log);
  if (fb::utf8Length(chave) != 44) throw E("Chave da NF-e deve conter exatamente 44 dígitos.", log);
  if (cOrgao.empty()) throw E("Favor Preencher Órgão.", log);
  if (fb::utf8Length(cOrgao) != 2) throw E("Código do Órgão deve conter exatamente 2 dígitos", log);
  auto orgao = fb::parseInteger(cOrgao);
  if (!orgao) throw CreateFmt<E>("'%s' is not a valid integer value", log, cOrgao);
  const int o = static_cast<int>(*orgao);
  // Two digits are not enough, the code must be on this list: 35 passes, while 18 and 34 fall in
  // the gaps and are refused.
  const bool orgaoOk = (o >= 11 && o <= 17) || (o >= 21 && o <= 29) || o == 31 || o == 32 || o == 33 || o == 35 ||
                       o == 41 || o == 42 || o == 43 || (o >= 50 && o <= 53) || o == 90 || o == 91;
  if (!orgaoOk) throw E("Código do Órgão incorreto.", log);
  if (fb::trim(CNPJ).empty()) throw E("Favor preencher CNPJ.", log);
  if (!soDigitos(CNPJ)) throw E("CNPJ deve conter apenas números.", log);
  if (fb::utf8Length(CNPJ) != 11 && fb::utf8Length(CNPJ) != 14) throw E("CNPJ deve conter 14 dígitos ou 11 dígitos quando for CPF.", log);
  if (texto.empty()) throw E("Favor preencher o Texto de Correção", log);
  if (fb::utf8Length(texto) < 15) throw E("O Texto de Correção deve ter no mínimo 15 Caracteres", log);
  if (sequencia > 20 || sequencia < 1) throw E("Sequência mínima de 1 e máxima de 20.", log);
  if (!DataHoraValida(dataHora)) throw E("Data/Hora do evento inválida", log);
  const std::string fuso = fusoArg.empty() ? "-03:00" : fusoArg;
  if (!utils_.ValidarFusoHorario(fuso)) throw E("Fuso Horario do evento inválido, o valor deve ser no formato -HH:MM", log);

  std::string xml;
  // Any failure while the template is loaded or filled becomes one EqbkEventosException that
  // quotes the cause. Signing and sending lie outside the block, so their exceptions reach the
  // caller unchanged.
  try {
    std::string modelo;
    // Below vm50a the template is kept per state under cce/<UF>/ and is read straight from
    // RaizTemplates; from vm50a on CarregarTemplate finds it. The file is looked up first so that
    // the error can name the full path.
    if (VersaoManual < vm50a) {
      const std::string arquivo = utils_.ExpandirCaminho(comBarraEventos(RaizTemplates) + "cce/" + GetUF() + "/eventoCCe.xml");
      if (ArquivoExistenteNFe(arquivo).empty())
        throw CreateFmt<EqbkEventoFileNotFoundException>("Arquivo de template não encontrado: %s", log, arquivo);
      modelo = TqbkEventosXMLUtils::CarregarArquivoTemplate(utils_, arquivo, log);
    } else {
      modelo = CarregarTemplate("eventoCCe.xml");
    }
    // The values fill the %s marks of the template in order, so a change in the template needs the
    // same change here. The offset follows the time directly, as in 2024-05-10T09:00:00-03:00.
    // Line breaks become blanks before the text is escaped.
    xml = fb::formatMessage(modelo, GerarIdEvento(chave, sequencia), cOrgao, TpAmb(), Autor(), chave,
                            FormatarDataHora(dataHora, fuso) + fuso, std::to_string(sequencia),
                            EscaparXml(quebrasEmBranco(texto)));
  } catch (const std::exception& e) {
    throw CreateFmt<EqbkEventosException>("Um problema foi encontrado durante a geração do XML de envio: \"%s\"", log,
                                          std::string(e.what()));
  }
  // The event must be complete by now, because changing signed content breaks the signature. The
  // lot envelope added below only wraps it.
  const std::string assinado = AssinarEvento(xml);
  ValidarTamanhoLote(assinado, 500);

  // The lot number is compared with its accent-free form: if removing accents changes anything, it
  // is refused. It goes into the request and also into the names of both logs.
  if (utils_.RemoverAcentosPadrao(lote) != lote)
    throw CreateFmt<EqbkEventoCheckParams>("Numero do Lote não pode conter acentos: %s", log, lote);
  const std::string pedido =
      TqbkEventosXMLUtils::ObterElementoRaiz(utils_, fb::formatMessage(CarregarTemplate("envioCCe.xml"), lote, assinado));
  // ENVIOCCE is the command name that the mapping file ties to the schema envCCe_v1.00.xsd.
  ValidarXmlEnvio(pedido, "ENVIOCCE");
  // The name is fixed before the log is saved because the recipient file is later built from the
  // log under that name. The request is logged before it is sent, so a send that throws still
  // leaves a record of it.
  const std::string nomeEnvio = utils_.NomearLog("env-lot", lote);
  utils_.SalvarLog(utils_.LerXml(pedido), "env-lot", DiretorioLog, nomeEnvio, lote);
  const std::string resposta =
      TqbkEventosXMLUtils::RemoverEnvelopeSoap(utils_, GetNomeServicoEvento(utils_.PrepararXml(pedido)));
  const std::string nomeRetorno = utils_.NomearLog("rec", lote);
  utils_.SalvarLog(utils_.LerXml(resposta), "rec", DiretorioLog, nomeRetorno, lote);

  // The signed event is passed along so that the status read is the one for this letter, not
  // another event's status in the same reply.
  const auto [cStat, chNFe] = respostaAoEvento(resposta, assinado);
  const std::string pastaLog = comBarraEventos(utils_.ExpandirCaminho(DiretorioLog));
  const bool logExiste = !ArquivoExistenteNFe(pastaLog + nomeRetorno).empty();
  // The file is named by the authority's key: only a key of 44 digits names one.
  if (cStat == "135" && (logExiste || fb::lower(nomeRetorno).find("retenvevento") != std::string::npos) &&
      chNFe.size() == 44 && soDigitos(chNFe)) {
    const std::string pastaDest = comBarraEventos(utils_.ExpandirCaminho(DiretorioXmlDestinatario));
    std::error_code ec;
    fs::create_directories(fb::toPosixPath(pastaDest), ec);
    // Works from the two saved logs rather than the texts in memory. The id taken from the signed
    // event picks the letter out of the send log.
    GerarXMLCCeDestinatario("ID" + ObterIdEvento(assinado), pastaLog + nomeEnvio, pastaDest + chNFe + "-cce.xml",
                            pastaLog + nomeRetorno);
  }
  return resposta;
}

std::string TqbkNFeEventos::GerarXMLCCeDestinatario(const std::string& id, const std::string& logEnvio,
                                                    const std::string& arquivoSaida, const std::string& logRetorno) {
  std::string retorno;
  try {
    // A log that cannot be read is treated like a missing authorisation: the text stays empty and
    // the status check below raises the single error of this method.
    retorno = TqbkEventosXMLLogs::LerLog(utils_, logRetorno, DiretorioLog, DiretorioLogErro);
  } catch (const std::exception&) {
    retorno.clear();
  }
  // The status of the answer to this letter: the event of `id` in the send log.
  std::string evento;
  try {
    evento = TqbkEventosXMLLogs::ObterEventoDoLog(utils_, id, logEnvio, DiretorioLog, DiretorioLogErro);
  } catch (const std::exception&) {
    evento.clear();
  }
  // The test for an empty evento matters: with an empty request, CStatRetEvento would fall back to
  // whatever answer the reply holds, and a letter not found in the send log could pass on another
  // event's status.
  const std::string cStat = retorno.empty() || evento.empty() ? std::string() : CStatRetEvento(retorno, evento);
  if (cStat != "135" && cStat != "136")
    throw EqbkEventoXmlDestinatario("Não foi possível gerar o XML Destinatário: A CCe não está autorizada.",
                                    DiretorioLogErro);
  return GerarXMLDestinatario(id, logEnvio, logRetorno, arquivoSaida, "eventoxml_dest.xml");
}

// ---- cancellation ---------------------------------------------------------------------------------

std::string TqbkNFeEventos::CancelarNFeEvento(const std::string& loteArg, const std::string& chave,
                                              const std::string& protocolo, const std::string& justificativa,
                                              const std::string& dataHora, int sequencia, const std::string& fusoArg) {
  // The defaults are applied before the checks, so an omitted time zone is validated as "-03:00".
  const std::string lote = loteArg.empty() ? "1" : loteArg;
  const std::string fuso = fusoArg.empty() ? "-03:00" : fusoArg;
  ValidarParametrosEvento(dataHora, chave, fuso);
  if (protocolo.empty())
    throw EqbkNFeEventosNumeroProtException("Código do Protocolo não pode ser vazio.", DiretorioLogErro);
  {
    std::error_code ec;
    if (!DiretorioLogErro.empty()) fs::create_directories(fb::toPosixPath(DiretorioLogErro), ec);
  }
  tipoEvento_ = "110111";
  // From vm60 on the template receives the result of Autor() in this place; earlier versions
  // receive the plain CNPJ value.
  const std::string autor = VersaoManual >= vm60 ? Autor() : CNPJ;
  const std::string xml =
      fb::formatMessage(CarregarTemplate("evento_cancelar.xml"), GerarIdEvento(chave, sequencia), CodigoUF(), TpAmb(),
                        autor, chave, FormatarDataHora(dataHora, fuso) + fuso, tipoEvento_, std::to_string(sequencia),
                        protocolo, EscaparXml(justificativa));
  const std::string assinado = AjustarAssinatura(AssinarEvento(xml));
  const std::string resposta = EnviarCancelamento(lote, chave, assinado, "", "");
  // Only 135 and 155 lead to a recipient file, and only while SalvarLogs() is on. In other cases
  // the reply is simply returned, and the caller has to read the status from it.
  const std::string cStat = CStatRetEvento(resposta, assinado);
  if ((cStat == "135" || cStat == "155") && utils_.SalvarLogs()) {
    TqbkNFeEventoXmlCancelamentoDestinatario b;
    b.SetDiretorioLogErro(DiretorioLogErro);
    b.SetPedidoEvento(assinado);
    b.SetRetornoEvento(resposta);
    b.SetTemplate(CarregarTemplate("eventoxml_dest.xml"));
    b.SetIdEsperado("110111" + chave + "01");
    const std::string resultado = b.GerarXml();
    // A blank result writes no file and makes no call. The callback runs after the file is
    // written, so its receiver can open the path it gets.
    if (!fb::trim(resultado).empty()) {
      const std::string pasta = comBarraEventos(utils_.ExpandirCaminho(DiretorioXmlDestinatario));
      std::error_code ec;
      fs::create_directories(fb::toPosixPath(pasta), ec);
      const std::string arquivo = pasta + chave + "-caneve.xml";
      GravarArquivoDestinatario(resultado, arquivo);
      if (onCancelamento_) onCancelamento_(arquivo);
    }
  }
  return resposta;
}

// ---- manifest -------------------------------------------------------------------------------------

namespace {

// Both arrays are indexed by kind minus 1 and must keep the same order: kind 3 gives 210220 and
// "-do-mde.xml". A new kind needs an entry in each and a wider 1 to 4 check in the functions that
// use them.
const char* const kTiposManifestacao[] = {"210200", "210210", "210220", "210240"};
const char* const kSufixosManifestacao[] = {"-co-mde.xml", "-ci-mde.xml", "-do-mde.xml", "-or-mde.xml"};

}  // namespace

std::string TipoEventoManifestacao(int tipo) { return tipo >= 1 && tipo <= 4 ? kTiposManifestacao[tipo - 1] : ""; }

std::string TqbkNFeEventos::ManifestarDestinatario(int tipo, const std::string& chave, const std::string& documento,
                                                   const std::string& justificativa, const std::string& dataHora,
                                                   const std::string& fusoArg) {
  // Must come first, since the kind is used as an array index right after it.
  if (tipo < 1 || tipo > 4)
    throw EqbkNFeEventosTipoEventoException("Tipo do evento inválido.Apenas 1,2,3 e 4 são aceitos", DiretorioLogErro);
  const std::string tpEvento = kTiposManifestacao[tipo - 1];
  const std::string fuso = fusoArg.empty() ? "-03:00" : fusoArg;
  ValidarParametrosEvento(dataHora, chave, fuso);
  // Only 210240 carries a justification. Outer blanks do not count towards the 15 characters.
  if (tpEvento == "210240" && fb::utf8Length(fb::trim(justificativa)) < 15)
    throw EqbkNFeEventosJustificativaInvalidException("Justificativa deve possuir no mínimo 15 caracteres.",
                                                      DiretorioLogErro);
  tipoEvento_ = tpEvento;
  // The sequence is fixed at 1. The "1" given to the template and the "01" that ends the expected
  // id in gravarManifestacaoDestinatario must agree with it.
  const std::string id = GerarIdEvento(chave, 1);
  std::string nomeTemplate;
  // The length picks the template: 14 digits the CNPJ one, 11 digits the CPF one. A document with
  // dots or dashes fits neither and is refused.
  if (documento.size() == 14 && soDigitos(documento)) {
    if (!utils_.ValidarCNPJ(documento)) throw EqbkNFeEventosCNPJInvalidException("CNPJ é inválido.", DiretorioLogErro);
    nomeTemplate = "evento_manifestacaodestinatariocnpj.xml";
  } else if (documento.size() == 11 && soDigitos(documento)) {
    if (!utils_.ValidarCPF(documento)) throw EqbkNFeEventosCPFInvalidException("CPF é inválido.", DiretorioLogErro);
    nomeTemplate = "evento_manifestacaodestinatariocpf.xml";
  } else {
    throw EqbkNFeEventosCNPJCPFInvalidException("Campo CNPJ/CPF é inválido.", DiretorioLogErro);
  }
  // Failures from here on are wrapped, with the original kept as the nested exception. The
  // argument checks above stay outside and keep their own exception types.
  try {
    std::string modelo = CarregarTemplate(nomeTemplate);
    const std::string descricao = DescricaoEventoManifestacao(std::stoi(tpEvento));
    const std::string dh = FormatarDataHora(dataHora, fuso) + fuso;
    std::string xml;
    if (tpEvento == "210240") {
      xml = fb::formatMessage(modelo, id, CodigoUF(), TpAmb(), documento, chave, dh, tpEvento, "1", descricao,
                              EscaparXml(justificativa));
    } else {
      // The other kinds drop the whole element together with its mark, which leaves nine marks for
      // the nine values below. The text must match the template exactly, or the mark would remain
      // without a value.
      modelo = fb::replaceAll(modelo, "<xJust>%s</xJust>", "");
      xml = fb::formatMessage(modelo, id, CodigoUF(), TpAmb(), documento, chave, dh, tpEvento, "1", descricao);
    }
    const std::string assinado = AjustarAssinatura(AssinarEvento(xml));
    const std::string resposta = EnviarLoteEvento("1", "envio_manifestacaodestinatario.xml", "ENVIOMANDEST", assinado,
                                                  "mandest-env", "mandest-ret");
    const std::string cStat = CStatRetEvento(resposta, assinado);
    // Inside the try block, so a failure to write the recipient file also reaches the caller as a
    // sending error, although the reply has already arrived.
    if (cStat == "135" || cStat == "136") gravarManifestacaoDestinatario(tipo, chave, assinado, resposta);
    return resposta;
  } catch (const std::exception& e) {
    std::throw_with_nested(CreateFmt<EqbkNFeEventosException>(
        "Um problema foi encontrado durante o Envio de Manifestação do Destinatário: \"%s\"", DiretorioLogErro,
        std::string(e.what())));
  }
}

std::string TqbkNFeEventos::GerarXMLManifestacaoDestinatario(int tipo, const std::string& chave,
                                                             const std::string& logEnvio,
                                                             const std::string& logRetorno) {
  if (tipo < 1 || tipo > 4)
    throw EqbkNFeEventosTipoEventoException("Tipo do evento inválido.Apenas 1,2,3 e 4 são aceitos", DiretorioLogErro);
  const std::string envio = TqbkEventosXMLLogs::LerLog(utils_, logEnvio, DiretorioLog, DiretorioLogErro);
  const std::string retorno = TqbkEventosXMLLogs::LerLog(utils_, logRetorno, DiretorioLog, DiretorioLogErro);
  std::string evento;
  try {
    // local-name() finds the event whatever namespace the log declares. A failed search passes an
    // empty event on instead of throwing.
    utils_.ConsultarXPath(envio, "//*[local-name()=\"evento\"]", false, "", evento);
  } catch (const std::exception&) {
    evento.clear();
  }
  return gravarManifestacaoDestinatario(tipo, chave, evento, retorno);
}

std::string TqbkNFeEventos::gravarManifestacaoDestinatario(int tipo, const std::string& chave, const std::string& evento,
                                                           const std::string& resposta) {
  // tipo must be 1 to 4 here; both callers check it before the call.
  const std::string tpEvento = kTiposManifestacao[tipo - 1];
  TqbkNFeEventoXmlManifestacaoDestinatario b;
  b.SetTipoEvento(tpEvento);
  b.DiretorioLogErro = DiretorioLogErro;
  b.SetPedidoEvento(evento);
  b.SetRetornoEvento(resposta);
  b.SetTemplate(CarregarTemplate("manxmlevento_dest.xml"));
  // The event id expected: type, key and two-digit sequence, 6 + 44 + 2 = 52 characters.
  b.SetIdEsperado(tpEvento + chave + "01");
  const std::string resultado = b.GerarXml(DiretorioLogErro);
  // The text is returned in any case; the file is written only when there is text and SalvarLogs()
  // is on. Kind 4 is saved as the key followed by "-or-mde.xml".
  if (!fb::trim(resultado).empty() && utils_.SalvarLogs()) {
    const std::string pasta = comBarraEventos(utils_.ExpandirCaminho(DiretorioXmlDestinatario));
    std::error_code ec;
    fs::create_directories(fb::toPosixPath(pasta), ec);
    GravarArquivoDestinatario(resultado, pasta + chave + kSufixosManifestacao[tipo - 1]);
  }
  return resultado;
}

// ---- e-mail ---------------------------------------------------------------------------------------

void TqbkNFeEventos::EnviarCCeDestinatario(const std::string& arquivo) {
  try {
    if (arquivo.empty())
      throw EqbkEventoCheckParams("É necessário informar o arquivo XML para Anexar no Email.", DiretorioLogErro);
    const std::string achado = ArquivoExistenteNFe(utils_.ExpandirCaminho(arquivo));
    if (achado.empty())
      throw CreateFmt<EqbkEventoFileNotFoundException>("Arquivo: [%s] XML da CCe não foi encontrado", DiretorioLogErro,
                                                       arquivo);
    std::vector<std::string> anexos{achado};
    std::string pdf;
    if (AnexarDanfePDF) {
      // The PDF takes the base name of the XML, so abc-cce.xml gives abc-cce.pdf in the temporary
      // folder. ExportarCCe also refuses a letter that is not authorised.
      pdf = comBarraEventos(DiretorioTemporario) + fs::path(achado).stem().string() + ".pdf";
      ExportarCCe(utils_.LerArquivo(achado), pdf);
      // Exporting returns no result, so the presence of the file is what shows that it worked.
      if (ArquivoExistenteNFe(pdf).empty())
        throw CreateFmt<EqbkFileNotFoundException>("Arquivo não Encontrado: %s ", DiretorioLogErro, pdf);
      anexos.push_back(pdf);
    }
    // The settings of this component are copied over those of karstX_, which does the sending, and
    // they stay there afterwards. The recipient address is not copied but passed in the call, and
    // the attachments go as one text with a path per line.
    auto& e = karstX_.EmailSettings();
    auto& s = EmailSettings();
    e.ServidorSmtp = s.ServidorSmtp();
    e.Autenticacao = s.Autenticacao();
    e.EmailRemetente = s.EmailRemetente();
    e.Assunto = s.Assunto();
    e.Mensagem = s.Mensagem();
    e.Usuario = s.Usuario();
    e.Senha = s.Senha();
    e.Porta = s.Porta();
    e.TimeOut = s.TimeOut();
    e.ConteudoHtml = s.ConteudoHtml();
    e.CC = s.CC();
    e.CCo = s.CCo();
    karstX_.EnviarEmail(s.EmailDestinatario(), fb::join(anexos, "\n"));
    // Only the PDF made here is removed, and only after the send has returned; the XML belongs to
    // the caller.
    if (!pdf.empty()) {
      std::error_code ec;
      fs::remove(pdf, ec);
    }
  } catch (const std::exception& e) {
    throw EqbkNFeException(std::string("Erro ao enviar CCe ao destinatario: ") + e.what(), DiretorioLogErro);
  }
}

// ---- printing -------------------------------------------------------------------------------------

void TqbkNFeEventos::ObterParametrosCCe() {
  auto& c = impressaoCCe_;
  // The list is rebuilt for each print, so extras added for an earlier one, such as a printer or
  // an output file, do not carry over.
  parametros_.clear();
  parametros_.emplace_back("QtdeCopias", std::to_string(c.QtdeCopias));
  parametros_.emplace_back("ArquivoRtm", !fb::trim(c.ModeloRTM).empty()
                                             ? c.ModeloRTM
                                             : comBarraEventos(RaizTemplates) + "cce/Impressao/ModeloCCe.rtm");
  parametros_.emplace_back("LogotipoEmitente", c.LogotipoEmitente);
  parametros_.emplace_back("LineDelimiter", c.LineDelimiter);
}

std::string TqbkNFeEventos::ParametrosCCe() const {
  std::string t;
  for (const auto& [k, v] : parametros_) t += k + "=" + v + "\r\n";
  return t;
}

void TqbkNFeEventos::ImprimirCCeComo(const std::string& xml, const std::function<void(IqbkNFeDanfe&)>& acao,
                                     const std::vector<std::pair<std::string, std::string>>& extras) {
  // Checked before the DANFE object is requested, so an unauthorised letter is refused even when
  // printing is not available.
  if (!CCeAutorizada(xml)) throw EqbkEventoCheckParams("A CCe não está Autorizada.", DiretorioLogErro);
  ObterParametrosCCe();
  // The extras must follow ObterParametrosCCe, which clears the list.
  for (const auto& p : extras) parametros_.push_back(p);
  auto& d = danfe_();
  std::string texto = xml;
  // An existing file is handed over as its resolved path; anything else goes through as XML text.
  // Text and parameters have to be set before acao starts the output.
  if (std::string p = ArquivoExistenteNFe(utils_.ExpandirCaminho(xml)); !p.empty()) texto = p;
  d.SetXML(texto);
  d.SetParams(ParametrosCCe());
  acao(d);
}

void TqbkNFeEventos::ImprimirCCe(const std::string& xml, const std::string& impressora) {
  ImprimirCCeComo(xml, [](IqbkNFeDanfe& d) { d.Imprimir(); }, {{"Impressora", impressora}});
}

void TqbkNFeEventos::VisualizarCCe(const std::string& xml) {
  ImprimirCCeComo(xml, [](IqbkNFeDanfe& d) { d.Visualizar(); }, {});
}

void TqbkNFeEventos::EditarModeloCCe(const std::string& xml) {
  ImprimirCCeComo(xml, [](IqbkNFeDanfe& d) { d.EditarModelo(); }, {});
}

void TqbkNFeEventos::ExportarCCe(const std::string& xml, const std::string& arquivo) {
  std::string nome = arquivo;
  if (nome.empty()) {
    // Checked before the user is asked, so nobody picks a file for a letter that cannot be
    // exported. With no chooser set, or an empty choice, the method ends without an error.
    if (!CCeAutorizada(xml)) throw EqbkEventoCheckParams("A CCe não está Autorizada.", DiretorioLogErro);
    if (EscolherArquivo) nome = EscolherArquivo();
    if (nome.empty()) return;
  }
  impressaoCCe_.SalvarComo = nome;
  std::vector<std::pair<std::string, std::string>> extras;
  const std::string l = fb::lower(nome);
  // Only names ending in .htm or .html, in any letter case, add a format; for other names the
  // parameter is left out. The setting SalvarComo keeps the name as given, while the print object
  // receives the expanded path.
  if (l.ends_with(".htm") || l.ends_with(".html")) extras.emplace_back("FormatoExportacao", "2");
  extras.emplace_back("SalvarComo", utils_.ExpandirCaminho(nome));
  ImprimirCCeComo(xml, [](IqbkNFeDanfe& d) { d.Exportar(); }, extras);
}

}  // namespace fb::nfe
