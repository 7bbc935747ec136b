// TqbkCTe: the cancellation (old service and by event), the voiding of unused numbers and the
// correction letter.
#include <string>

#include "common/Encoding.h"
#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/cte/qbkCTe.h"
#include "fiscal/cte/qbkCTeCaminhos.h"
#include "fiscal/cte/qbkCTeException.h"
#include "fiscal/cte/qbkCTeLogs.h"
#include "common/xml/XmlOutside.h"
#include "fiscal/cte/qbkCTeXMLUtils.h"

namespace fb::cte {

namespace {

// Works by comparison: a text counts as accented when RemoverAcentos gives back something
// different, so the test covers whatever that routine replaces.
bool contemAcento(const std::string& texto) { return TqbkCTEUtils::RemoverAcentos(texto) != texto; }

// Guards the file names built from caller text: 44 digits for an access key, 39 for a voiding id.
// The length is compared first, and a shorter or longer text fails even if it is all digits.
bool digitos(const std::string& texto, std::size_t tamanho) {
  return texto.size() == tamanho && TqbkCTEUtils::SomenteDigitos(texto);
}

// The own status of the answer a log holds (a name in the log folder, or the text): its
// infEvento's or, from the old cancellation service, its infCanc's.
std::string cStatDoLog(const std::string& log, const std::string& pastaLog) {
  // The log is resolved to its text first, so callers can pass either the name they logged under
  // or the answer itself.
  TqbkCTeXMLLogs logs;
  const std::string resposta = logs.ResolverLog(log, pastaLog);
  // The path names the group, so a cStat that stands elsewhere in the answer is not taken. The
  // event group is tried first, and the first status that is not empty wins.
  for (const char* grupo : {"infEvento", "infCanc"})
    if (std::string cStat = fb::xml::rootField(resposta, {grupo, "cStat"}); !cStat.empty()) return cStat;
  // Empty means that neither group carries a status. It equals neither "101" nor "135", so the
  // callers then write no recipients' file.
  return {};
}

}  // namespace

// ---- the old cancellation -----------------------------------------------------------------------

void TqbkCTe::ValidarParametrosCancelamento(const std::string& chave, const std::string& justificativa,
                                            const std::string& protocolo) {
  // The accent checks come before the length checks, and the first rule that fails raises, so the
  // caller hears of one problem at a time.
  if (contemAcento(chave)) throw CreateFmt<EqbkCTeCheckParams>("A chave do CTe não pode conter acento(s): %s", "", chave);
  if (contemAcento(justificativa))
    throw CreateFmt<EqbkCTeCheckParams>("Justificativa não pode conter acentos: %s", "", justificativa);
  if (contemAcento(protocolo))
    throw CreateFmt<EqbkCTeCheckParams>("Número do Protocolo não pode conter acentos: %s", "", protocolo);
  // The length is counted in UTF-8 characters, not bytes, so the limit of 15 does not depend on
  // how a character is encoded.
  if (fb::utf8Length(justificativa) < 15)
    throw CreateFmt<EqbkCTeCheckParams>("Justificativa deve conter no mínimo 15 caracteres: %s", "", justificativa);
  if (fb::utf8Length(protocolo) != 15)
    throw CreateFmt<EqbkCTeCheckParams>("Protocolo deve ter exatamente 15 dígitos: %s", "", protocolo);
}

std::string TqbkCTe::CancelarCT(const std::string& chave, const std::string& protocolo,
                                const std::string& justificativa) {
  // The whole cancellation runs as one step: certificate, parameters, request, signature, schema
  // check, sending, logs, and last the recipients' file, which is built from the logs.
  return ExecutarEtapa([&] {
    CheckCertificate();
    ValidarParametrosCancelamento(chave, justificativa, protocolo);
    // The justification is the ERP's text: escaped like every value put into the markup.
    const std::string pedido =
        fb::formatMessage(CompactXml(CarregarTemplate("cancelarct.xml")), "ID" + chave, ObterTpAmb(), chave, protocolo,
                          TqbkCTEUtils::EscaparXml(fb::trim(justificativa)));
    // The request goes into the first slot of the signing template and the second slot is filled
    // with empty text. The element to sign is then named to AssinarXml, here infCanc.
    std::string assinado =
        fb::formatMessage(CompactXml(CarregarTemplate("assinar_cancelamento.xml")), pedido, std::string());
    AssinarXml(assinado, "infCanc");
    assinado = TqbkCTEUtils::NormalizarXmlAssinado(GetKarstUtils().PrepararXml(assinado));
    // The check runs on the signed and normalised text, the same string that goes into the
    // envelope, and it comes before the service is called.
    ValidarEsquemaComando(assinado, "CANCELAMENTO");
    const std::string ns = GetNamespace();
    const std::string resposta = ExtrairRetorno(
        ChamarServicoCTe(ObterUrlCancelamento(), MontarEnvelope("cancelarct_soap.xml", assinado),
                         ns + "/wsdl/CteCancelamento", "cteCancelamentoCTResult", ns + "/wsdl/CteCancelamento/cteCancelamentoCT"));
    // The log names are made beforehand and kept in variables, because the status check and the
    // recipients' file below find the request and the answer through them.
    const std::string logPedido = GerarNomeArquivoLog("ped-can", chave);
    GravarLog(assinado, "ped-can", chave, logPedido);
    const std::string logResposta = GerarNomeArquivoLog("can", chave);
    GravarLog(resposta, "can", chave, logResposta);
    // Only an access key names the recipients' file.
    if (LogConteudoAtivo() && digitos(chave, 44) && cStatDoLog(logResposta, DiretorioLog()) == "101")
      GerarXmlCancelamentoDestinatario(chave, logPedido, logResposta, DiretorioXmlTomadorServico() + chave + "-can.xml");
    return resposta;
  });
}

// ---- the cancellation by event and the correction letter ------------------------------------------

std::string TqbkCTe::CancelarCTEvento(const std::string& chave, const std::string& protocolo,
                                      const std::string& justificativa, const std::string& dhEvento,
                                      const std::string& nSeqEvento) {
  // The event component is configured before each use, so that it works with this component's
  // current settings; EnviarCCe and GravarXmlEventoRegistrado do the same.
  ConfigurarEventos();
  std::string resposta, logPedido, logResposta;
  // The last three arguments are outputs: the answer and the names of the two logs, which the
  // status check and the recipients' file below depend on.
  Eventos()->CancelarCTEvento(chave, protocolo, fb::trim(justificativa), dhEvento, nSeqEvento, resposta, logPedido,
                              logResposta);
  // The event component keeps its own last log names. They are copied here so that a caller who
  // reads them from this object sees the event just sent.
  UltimoLogEnvio = Eventos()->UltimoLogEnvioEventos();
  UltimoLogRetorno = Eventos()->UltimoLogRetornoEventos();
  // The event service confirms with 135, where the old service in CancelarCT confirms with 101.
  // With another status, or a key that is not 44 digits, no recipients' file is written, but the
  // answer is still returned.
  if (LogConteudoAtivo() && digitos(chave, 44) && cStatDoLog(logResposta, DiretorioLog()) == "135")
    GerarXmlCancelamentoDestinatario(chave, logPedido, logResposta, DiretorioXmlTomadorServico() + chave + "-can.xml");
  return resposta;
}

std::string TqbkCTe::EnviarCCe(const std::string& chave, const std::string& dhEvento, const std::string& detalhe,
                               const std::string& nSeqEvento) {
  ConfigurarEventos();
  // The sequence number goes before the detail here, the reverse of this method's own parameters.
  // Both are strings, so a swap would still compile.
  return Eventos()->EnviarCCe(chave, dhEvento, nSeqEvento, detalhe, std::string(), std::string());
}

// ---- voiding --------------------------------------------------------------------------------------

std::string TqbkCTe::MontarIdInutilizacao(const std::string& cnpj, const std::string& modelo, const std::string& serie,
                                          const std::string& numeroInicial, const std::string& numeroFinal) const {
  // Series and numbers are padded to fixed widths: state "35", a CNPJ of 14 digits, model "57",
  // series "1" as "001" and two numbers of 9 digits make 2+14+2+3+9+9 = 39 characters. The year is
  // not part of the id.
  return ObterCodigoUF() + cnpj + modelo + TqbkCTEUtils::PreencherZeros(serie, 3) +
         TqbkCTEUtils::PreencherZeros(numeroInicial, 9) + TqbkCTEUtils::PreencherZeros(numeroFinal, 9);
}

void TqbkCTe::ValidarParametrosInutilizacao(const std::string& id, const std::string& ano, const std::string& cnpj,
                                            const std::string& modelo, const std::string& serie,
                                            const std::string& justificativa) {
  if (contemAcento(id)) throw CreateFmt<EqbkCTeCheckParams>("Chave do CTe não pode conter acento(s): %s", "", id);
  if (contemAcento(ano)) throw CreateFmt<EqbkCTeCheckParams>("Ano não pode conter acento: %s", "", ano);
  if (contemAcento(cnpj)) throw CreateFmt<EqbkCTeCheckParams>("CNPJ não pode conter acento: %s", "", cnpj);
  if (contemAcento(modelo)) throw CreateFmt<EqbkCTeCheckParams>("Modelo não pode conter acento: %s", "", modelo);
  if (contemAcento(serie)) throw CreateFmt<EqbkCTeCheckParams>("Série não pode conter acento: %s", "", serie);
  if (contemAcento(justificativa))
    throw CreateFmt<EqbkCTeCheckParams>("Justificativa não pode conter acento: %s", "", justificativa);
  // The current year in two digits is both the upper limit and part of the message: 2031 gives
  // "31", so "06" to "31" pass and "05" or "32" raise.
  const std::string atual = fb::padLeft(std::to_string(fb::DateTime::now().year % 100), 2, '0');
  // A year that is not a number is outside the range as well.
  const auto lido = fb::parseInteger(fb::trim(ano));
  // The test for a missing value stands first because the two comparisons read the parsed number.
  if (!lido || *lido < 6 || *lido > std::stoi(atual))
    throw CreateFmt<EqbkCTeCheckParams>("Ano deve ser entre %s e %s", "", std::string("06"), atual);
  if (fb::utf8Length(justificativa) < 15)
    throw CreateFmt<EqbkCTeCheckParams>("Justificativa deve conter no mínimo 15 caracteres: %s", "", justificativa);
}

std::string TqbkCTe::InutilizarCT(const std::string& ano, const std::string& cnpj, const std::string& modelo,
                                  const std::string& serie, const std::string& numeroInicial,
                                  const std::string& numeroFinal, const std::string& justificativa) {
  // The id is built from the raw parameters before they are checked. The validation then receives
  // it too, and an accent in one of its pieces is reported through the id first.
  const std::string id = MontarIdInutilizacao(cnpj, modelo, serie, numeroInicial, numeroFinal);
  CheckCertificate();
  ValidarParametrosInutilizacao(id, ano, cnpj, modelo, serie, justificativa);
  const std::string pedido =
      fb::formatMessage(CompactXml(CarregarTemplate("inutilizarct.xml")), "ID" + id, ObterTpAmb(), ObterCodigoUF(), ano,
                        cnpj, modelo, serie, numeroInicial, numeroFinal, TqbkCTEUtils::EscaparXml(justificativa));
  // The same two-slot signing as in CancelarCT, but on infInut. All the preparation down to the
  // schema check stands outside the ExecutarEtapa call that sends.
  std::string assinado = fb::formatMessage(CompactXml(CarregarTemplate("assinar_inutilizacao.xml")), pedido, std::string());
  AssinarXml(assinado, "infInut");
  assinado = TqbkCTEUtils::NormalizarXmlAssinado(GetKarstUtils().PrepararXml(assinado));
  ValidarEsquemaComando(assinado, "INUTILIZACAO");
  return ExecutarEtapa([&] {
    const std::string ns = GetNamespace();
    // The envelope is built before the request is logged, so an exception while building it does
    // not leave a logged send that never took place.
    const std::string envelope = MontarEnvelope("inutilizarct_soap.xml", assinado);
    // The request is logged before it leaves: a send whose answer never comes (the program
    // stopped meanwhile) stays in the log as a send of this range without its answer.
    GravarLog(assinado, "ped-inu", id);
    const std::string resposta =
        ExtrairRetorno(ChamarServicoCTe(ObterUrlInutilizacao(), envelope, ns + "/wsdl/CteInutilizacao",
                                        "cteInutilizacaoCTResult", ns + "/wsdl/CteInutilizacao/cteInutilizacaoCT"));
    // Only the answer's own status (its infInut's) says the range was voided.
    if (LogConteudoAtivo() && fb::xml::rootField(resposta, {"infInut", "cStat"}) == "102") {
      // From here to the catch only the recipients' copy is at stake. Its own failures are thrown
      // as exceptions too, so that a single handler covers them and the writing of the file.
      try {
        // Only the id of the layout (39 digits) names the voiding file.
        if (!digitos(id, 39)) throw std::runtime_error("Id de inutilização inválido para nome de arquivo: " + id);
        // The element is cut out of the envelope that was sent. The search text ends in a space,
        // so it matches an opening tag that carries attributes.
        const auto a = envelope.find("<inutCTe ");
        // When the start was not found the search runs from 0, which keeps the call valid; the
        // next test then rejects the pair.
        const auto b = envelope.find("</inutCTe>", a == std::string::npos ? 0 : a);
        if (a == std::string::npos || b == std::string::npos)
          throw std::runtime_error("Elemento inutCTe não encontrado no envelope");
        // The 9 skipped characters are the length of "<inutCTe " with its space. The slice runs up
        // to the closing tag, and both tags are put back around it.
        const std::string inutCTe = "<inutCTe " + envelope.substr(a + 9, b - a - 9) + "</inutCTe>";
        const std::string xml = fb::formatMessage(CarregarTemplate("inutxml_dest.xml"), inutCTe, resposta);
        auto& u = GetKarstUtils();
        u.GravarArquivo(xml, caminho::ComBarra(u.NormalizarCaminho(DiretorioXmlTomadorServico())) + id + "-inut.xml");
      } catch (const std::exception& e) {
        // The voiding stands: the failed file only leaves a line in the error log.
        EqbkCTeException(std::string("Arquivo de inutilização não gravado: ") + e.what(), DiretorioLogErro());
      }
    }
    // Still reached when the recipients' file could not be written, because the handler above does
    // not throw again.
    GravarLog(resposta, "inu", id);
    return resposta;
  });
}

std::string TqbkCTe::ArquivoLogInutilizacao(const std::string& tipo, const std::string& cnpj, const std::string& modelo,
                                            const std::string& serie, const std::string& numeroInicial,
                                            const std::string& numeroFinal) {
  // Uses the same id as InutilizarCT, so the same range leads to the same log name; `tipo` tells
  // the request ("ped-inu") from the answer ("inu").
  auto& u = GetKarstUtils();
  return caminho::ComBarra(u.NormalizarCaminho(DiretorioLog())) +
         u.NomearLog(tipo, MontarIdInutilizacao(cnpj, modelo, serie, numeroInicial, numeroFinal));
}

// ---- an event the authority holds registered ------------------------------------------------------

std::string TqbkCTe::GravarXmlEventoRegistrado(const std::string& chave, const std::string& tpEvento,
                                               const std::string& evento, const std::string& resposta) {
  // An empty result means that nothing was written: content logging is off, the key is not 44
  // digits, or the event type below is not one that has a file.
  if (!LogConteudoAtivo() || !digitos(chave, 44)) return {};
  // Type 110111 gets the same "-can.xml" file that the two cancellation methods write, built here
  // from the event and the answer passed in.
  if (tpEvento == "110111")
    return GerarXmlCancelamentoDestinatario(chave, evento, resposta, DiretorioXmlTomadorServico() + chave + "-can.xml");
  if (tpEvento != "110110" && tpEvento != "110113") return {};
  ConfigurarEventos();
  // The last argument separates the two remaining types: 0 for 110113 and 1 for 110110.
  return Eventos()->GravarXmlEventoRegistrado(chave, evento, resposta, tpEvento == "110113" ? 0 : 1);
}

}  // namespace fb::cte
