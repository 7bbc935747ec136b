// TqbkMDFe: the events of a manifest (cancellation, closing, later inclusion of documents), their
// signing, sending and recipient XML.
#include <exception>
#include <filesystem>
#include <functional>
#include <system_error>

#include "common/Encoding.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "common/xml/XmlOutside.h"
#include "fiscal/mdfe/qbkMDFe.h"
#include "fiscal/mdfe/qbkMDFeException.h"
#include "fiscal/mdfe/qbkMDFeUtils.h"

namespace fb::mdfe {
namespace fs = std::filesystem;

namespace {

// Escapes one value before it goes into markup. Values reach the XML as plain text, so a
// justification or town name holding an ampersand or a less-than sign would otherwise break the
// document.
std::string esc(const std::string& v) { return fb::xml::escapeText(v); }

}  // namespace

// What sets the three kinds apart.
struct TEventoMDFe {
  const char* operacao;   // name heading the progress texts
  const char* tipoEvento;
  // The template must take the ten common arguments of ExecutarEvento first and the kind's own
  // values after them.
  const char* arquivoTemplate;
  const char* tipoTexto;  // kind text of EnviarEvento
  // These two suffixes label the logged request and the logged answer. An empty one would make
  // EnviarEvento fall back to "env-lot" or "rec".
  const char* sufixoEnvio;
  const char* sufixoRetorno;
  // Selects the progress texts, the exception class and the recipient file's suffix, so a new
  // value needs a place in indice, falhaConstrucao and the table of
  // GerarXMLEventoDestinatarioMDFe.
  int tipoOperacao;
  // Ends with a space because the cause is appended directly to it.
  const char* prefixoErro;
};

namespace {

// The fields are filled by position, and nearly all are plain strings, so the compiler would not
// notice two swapped ones. Keep the order of TEventoMDFe.
const TEventoMDFe kCancelamento = {
    "CancelarMDFe", "110111", "evento_cancelar.xml", "CANCELAMENTO", "can-env", "can-ret", toCancelamento,
    "Houve um problema durante a geração do XML de cancelamento do MDF-e. "};
const TEventoMDFe kEncerramento = {
    "EncerrarMDFe", "110112", "evento_encerrar.xml", "ENCERRAMENTO", "enc-env", "enc-ret", toEncerramento,
    "Houve um problema durante a geração do XML de encerramento MDF-e. "};
const TEventoMDFe kInclusaoDFe = {
    "MDFeInclusaoDFe", "110115", "evento_inclusaodfe.xml", "INCLUSAODFE", "incdfe-env", "incdfe-ret", toInclusaoDfe,
    "Houve um problema durante a geração do XML de InclusaoDFe do MDF-e. "};

// The kind's exception with the building prefix.
[[noreturn]] void falhaConstrucao(const TEventoMDFe& e, const std::string& causa) {
  const std::string msg = e.prefixoErro + causa;
  if (e.tipoOperacao == toCancelamento) throw EqbkMDFeCancelarEventoException(msg);
  if (e.tipoOperacao == toEncerramento) throw EqbkMDFeEncerrarEventoException(msg);
  // Fallback for every operation that is neither cancellation nor closing. The function must
  // always throw, since it is declared noreturn.
  throw EqbkMDFeInclusaoDFeEventoException(msg);
}

// The event answer's own status (its infEvento's).
std::string cStatDoEvento(const std::string& resposta) { return fb::xml::rootField(resposta, {"infEvento", "cStat"}); }

// The time zone ("-03:00" when empty) and the event date-time it extends (shorter than 20
// characters, and not for vm10).
std::string dataHoraComFuso(TVersaoManualMDFe versao, const std::string& dataHora, const std::string& fuso) {
  // A bare "2024-05-10T08:30:00" has 19 characters and gains the zone, giving
  // "2024-05-10T08:30:00-03:00". That result has 25 characters, so a date that already carries its
  // offset is returned untouched and never gets a second one.
  if (versao == vm10 || fb::utf8Decode(dataHora).size() >= 20) return dataHora;
  return dataHora + fuso;
}

}  // namespace

// ---- checks -----------------------------------------------------------------------------------

void TqbkMDFe::ValidarDadosEvento(const std::string& aChave, const std::string& aDataHora,
                                  const std::string& aSequencia, const std::string& aFuso) {
  // The zone is checked even when the date already had its own offset and the zone was not
  // appended. The checks stop at the first failure, so the order decides which message the caller
  // sees.
  if (!ObterKarstUtils().ValidarFusoHorario(aFuso))
    throw EqbkMDFeEventoCheckParamsException("Fuso Horário do evento inválido, o valor deve ser no formato -HH:MM");
  // The offset may have either sign ("+00:00" from a server kept in UTC), as the event schema allows.
  if (!ValidarMascara(aDataHora, "####-##-##T##:##:##") && !ValidarMascara(aDataHora, "####-##-##T##:##:##-##:##") &&
      !ValidarMascara(aDataHora, "####-##-##T##:##:##+##:##"))
    throw EqbkMDFeEventoCheckParamsException(
        "Formato da data e hora do evento está incorreto. yyyy-mm-ddThh:mm:ss");
  if (fb::trim(aChave).empty()) throw EqbkMDFeEventoCheckParamsException("A chave da MDF-e não pode estar vazio");
  // The key is measured as given, without trimming: 44 digits plus a trailing space is refused
  // here. Together with the digit check below, this lets the key go straight into the event Id.
  if (aChave.size() != 44)
    throw EqbkMDFeEventoCheckParamsException("A chave da MDF-e deve conter exatamente 44 dígitos.");
  if (aChave.find_first_not_of("0123456789") != std::string::npos)
    throw EqbkMDFeEventoCheckParamsException("A chave da MDF-e deve conter apenas números.");
  if (aSequencia.empty()) throw EqbkMDFeEventoCheckParamsException("A sequencia do evento não pode ser vazio.");
  // Comes last, so wrong parameters are reported before the certificate is looked at.
  CheckCertificate();
}

// ---- the three kinds ----------------------------------------------------------------------------

namespace {
// The four text tables below are parallel and indexed by indice: cancellation, closing, inclusion.
// An entry added to or moved in one must be matched in the others.
const char* kIniciando[] = {"CancelarMDFe: Iniciando cancelamento por evento.",
                            "EncerrarMDFe: Iniciando encerramento por evento.",
                            "MDFeInclusaoDFe: Iniciando InclusaoDFe por evento."};
const char* kCriando[] = {"CancelarMDFe: Criando XML de cancelamento.", "EncerrarMDFe: Criando XML de encerramento.",
                          "MDFeInclusaoDFe: Criando XML de Inclusao DFe."};
const char* kStatus[] = {"CancelarMDFe: Status de retorno: %s.", "EncerrarMDFe: Status do encerramento: %s.",
                         "MDFeInclusaoDFe: Status de retorno: %s."};
const char* kTerminando[] = {"CancelarMDFe: Terminando o envio do cancelamento. Chave=%s",
                             "EncerrarMDFe: Terminando o envio do encerramento. Chave=%s",
                             "MDFeInclusaoDFe: Terminando o envio da Inclusão DFe. Chave=%s"};

// Anything other than cancellation or closing maps to 2, the inclusion texts, so the result always
// stays within the three-entry tables.
int indice(const TEventoMDFe& e) { return e.tipoOperacao == toCancelamento ? 0 : e.tipoOperacao == toEncerramento ? 1 : 2; }

// Trims before testing, so a protocol made only of spaces counts as missing.
void validarProtocolo(const std::string& protocolo) {
  if (fb::trim(protocolo).empty()) throw EqbkMDFeEventosException("O Número do Protocolo precisa ser preenchido.");
}
}  // namespace

std::string TqbkMDFe::CancelarMDFe(const std::string& aChave, const std::string& aProtocolo,
                                   const std::string& aJustificativa, const std::string& aDataHora,
                                   const std::string& aSequencia, const std::string& aFuso) {
  // The first lambda checks and the second supplies the values that follow the common template
  // arguments. Both hold references to this method's parameters, which works because
  // ExecutarEvento calls them before it returns; they must not be stored for later.
  return ExecutarEvento(
      kCancelamento, aChave, aProtocolo, aDataHora, aSequencia, aFuso,
      [&] {
        if (aProtocolo.empty()) throw EqbkMDFeEventosException("O Número do Protocolo precisa ser preenchido.");
        // Counts decoded characters, not bytes, so an accented letter taking two bytes in UTF-8
        // counts once. Exactly 15 characters pass and 14 are refused.
        if (fb::utf8Decode(aJustificativa).size() < 15)
          throw EqbkMDFeCancelarEventoException("A justificativa de cancelamento deve conter mais que 15 caracteres.");
      },
      [&] { return std::vector<std::string>{esc(aJustificativa)}; });
}

std::string TqbkMDFe::EncerrarMDFe(const std::string& aChave, const std::string& aProtocolo,
                                   const std::string& aDataHora, const std::string& aSequencia,
                                   const std::string& aDataEncerramento, const std::string& aUFEncerramento,
                                   const std::string& aMunicipioEncerramento, const std::string& aFuso) {
  return ExecutarEvento(
      kEncerramento, aChave, aProtocolo, aDataHora, aSequencia, aFuso,
      [&] {
        // These checks run before any XML is built, so their exceptions reach the caller without
        // the kind's building prefix.
        validarProtocolo(aProtocolo);
        if (fb::trim(aDataEncerramento).empty())
          throw EqbkMDFeEventosException("A data de encerramento precisa ser preenchida.");
        if (fb::trim(aUFEncerramento).empty())
          throw EqbkMDFeEventosException("A UF de encerramento precisa ser preenchida.");
        if (fb::trim(aMunicipioEncerramento).empty())
          throw EqbkMDFeEventosException("O Código município de encerramento precisa ser preenchido.");
      },
      [&] {
        // The order is part of the contract with evento_encerrar.xml: date, state and municipality
        // arrive as arguments 11, 12 and 13.
        return std::vector<std::string>{esc(aDataEncerramento), esc(aUFEncerramento), esc(aMunicipioEncerramento)};
      });
}

std::string TqbkMDFe::MDFeInclusaoDFe(const std::string& aChave, const std::string& aProtocolo,
                                      const std::string& aDataHora, const std::string& aSequencia,
                                      const std::string& aCodMunCarrega, const std::string& aNomeMunCarrega,
                                      const std::string& aCodMunsDescarga, const std::string& aNomesMunsDescarga,
                                      const std::string& aChavesDFe, const std::string& aFuso) {
  return ExecutarEvento(
      kInclusaoDFe, aChave, aProtocolo, aDataHora, aSequencia, aFuso,
      [&] {
        // Holds pointers to the parameters, so no string is copied. The table order is the order
        // of checking: with several fields empty, the first one listed gives the message.
        const std::pair<const std::string*, const char*> exigidos[] = {
            {&aProtocolo, "O Número do Protocolo precisa ser preenchido."},
            {&aCodMunCarrega, "O Código do Município de Carregamento precisa ser preenchido."},
            {&aNomeMunCarrega, "O Nome do Município de Carregamento precisa ser preenchido."},
            {&aCodMunsDescarga, "A Lista de Códigos das Cidades de Descarregamento precisa ser preenchida."},
            {&aNomesMunsDescarga, "A Lista de Nomes das Cidades de Descarregamento precisa ser preenchida."},
            {&aChavesDFe, "A Lista de Chaves de DFe precisa ser preenchida."}};
        for (const auto& [valor, mensagem] : exigidos)
          if (valor->empty()) throw EqbkMDFeEventosException(mensagem);
      },
      [&] {
        auto& u = ObterKarstUtils();
        // The three lists are read in step: position i of each describes one document. A
        // municipality with two documents is therefore repeated, as in codes "A;A;B", names
        // "X;X;Y" and keys "k1;k2;k3", which yield three infDoc blocks.
        const auto codigos = u.DividirTexto(aCodMunsDescarga, ";"), nomes = u.DividirTexto(aNomesMunsDescarga, ";"),
                   chaves = u.DividirTexto(aChavesDFe, ";");
        // Equal sizes keep the indexing in the loop within bounds. This throw happens while the
        // XML is being built, so ExecutarEvento catches it and raises it again with the inclusion
        // prefix in front.
        if (chaves.size() != codigos.size() || codigos.size() != nomes.size())
          throw EqbkMDFeInclusaoDFeEventoException(
              "Lista de Municipios e Chaves devem conter a mesma quantidade de registros");
        // Collects finished markup. Each value is trimmed and escaped on its own, and the whole
        // must not be escaped again, or its tags would turn into text.
        std::string docs;
        for (std::size_t i = 0; i < chaves.size(); ++i)
          docs += "<infDoc><cMunDescarga>" + esc(fb::trim(codigos[i])) + "</cMunDescarga><xMunDescarga>" +
                  esc(fb::trim(nomes[i])) + "</xMunDescarga><chNFe>" + esc(fb::trim(chaves[i])) + "</chNFe></infDoc>";
        return std::vector<std::string>{esc(aCodMunCarrega), esc(aNomeMunCarrega), docs};
      });
}

// Common path of the three kinds: check, build, sign, send, then write the recipient XML if the
// event was accepted with status 135. The kind's record supplies texts, template and suffixes,
// while the two callbacks supply what differs in checks and values. The service's answer is
// returned whatever its status, so the caller has to read it.
std::string TqbkMDFe::ExecutarEvento(const TEventoMDFe& e, const std::string& aChave, const std::string& aProtocolo,
                                     const std::string& aDataHora, const std::string& aSequencia,
                                     const std::string& aFuso, const std::function<void()>& validar,
                                     const std::function<std::vector<std::string>()>& valores) {
  const int i = indice(e);
  DoProgress(kIniciando[i]);
  CheckConfig();
  const std::string fuso = aFuso.empty() ? "-03:00" : aFuso;
  const std::string dataHora = dataHoraComFuso(VersaoManual, aDataHora, fuso);
  // Receives the date with the zone already added, so the text checked is exactly the text that
  // goes into the XML.
  ValidarDadosEvento(aChave, dataHora, aSequencia, fuso);
  // Kept outside the try block so that a missing field keeps its own exception class and message.
  validar();
  auto& u = ObterKarstUtils();
  // Declared outside the try block because the signed event is needed twice afterwards: for
  // sending and for the recipient XML.
  std::string assinado;
  // Covers only building and signing. Errors from the sending further down pass through unchanged,
  // without the prefix about generating the XML.
  try {
    DoProgress(kCriando[i]);
    // For a cancellation with sequence "1" this joins "ID", "110111", the 44-digit key and "01",
    // 54 characters in all. The nSeqEvento argument below takes the sequence as given, not this
    // padded form.
    const std::string id = fb::formatMessage("ID%s%s%s", e.tipoEvento, aChave, u.PreencherZeros(aSequencia, 2));
    // Ten arguments common to all kinds, matched to the template by position. The CNPJ is escaped
    // before MontarTagCNPJCPF wraps it, because escaping the finished tag would destroy it.
    std::vector<std::string> args = {esc(id),        esc(ObterCodigoUF(UF)),      ObterTpAmb(),
                                     MontarTagCNPJCPF(VersaoManual, esc(CNPJ)),  esc(aChave),
                                     esc(dataHora),  e.tipoEvento,               esc(aSequencia),
                                     ObterVersaoLeiaute(), esc(aProtocolo)};
    // The kind's own values start at position 11 and arrive already escaped: one for cancellation,
    // three each for closing and inclusion.
    for (auto& v : valores()) args.push_back(std::move(v));
    const std::string xml = fb::formatMessageArgs(CarregarTemplate(e.arquivoTemplate), args);
    if (e.tipoOperacao == toInclusaoDfe)
      DoProgressFmt("IncluirDFE: XML de InclusaoDFe criado. Chave=%s", aChave);
    else
      DoProgressFmt(std::string(e.operacao) + ": XML de " +
                        (e.tipoOperacao == toCancelamento ? "cancelamento" : "encerramento") + " criado. ID=%s",
                    id);
    // From here on the content of infEvento must stay as it is, since changing signed content
    // invalidates the signature.
    assinado = u.ArrumarXml(AssinarEventoMDFe(xml), -1);
    if (e.tipoOperacao == toEncerramento) DoProgress("EncerrarMDFe: Enviando encerramento.");
  } catch (const std::exception& ex) {
    // Never returns, so the code after the try block can count on a signed event.
    falhaConstrucao(e, ex.what());
  }
  const std::string resposta = EnviarEvento(aChave, "evento_envio.xml", e.tipoTexto, assinado, e.sufixoEnvio,
                                            e.sufixoRetorno);
  const std::string status = cStatDoEvento(resposta);
  DoProgressFmt(kStatus[i], status);
  // Any other status skips the recipient XML without raising an error. The event has already been
  // sent at this point, so an exception from this call does not mean that the sending failed.
  if (status == "135") GerarXMLEventoDestinatarioMDFe(aChave, e.tipoOperacao, assinado, resposta);
  DoProgressFmt(kTerminando[i], aChave);
  return resposta;
}

// ---- signing and sending --------------------------------------------------------------------

std::string TqbkMDFe::AssinarEventoMDFe(const std::string& aXml) {
  // Accepts either a bare event or one already inside eventoMDFe, signed or not, and brings each
  // to the same shape before signing.
  if (fb::isBlank(aXml)) throw EqbkMDFeCheckParamsException("Favor informar o XML para assinatura");
  CheckCertificate();
  DoProgress("AssinarEventoMDFe: Iniciando processo de assinatura do Evento.");
  ConfigurarAssinador("infEvento");
  std::string xml = LimparParaAssinatura(aXml);
  if (!PossuiElemento(xml, "eventoMDFe")) {
    // The wrapper has to be added before signing, because the Id is looked up and the signature
    // made on the complete document.
    xml = fb::formatMessage(CarregarTemplate("evento_envio.xml"), ObterVersaoLeiaute(),
                            ObterKarstUtils().PrepararXml(xml));
    DoProgress("AssinarEventoMDFe: Adicionando a estrutura do XML para assinar.");
  }
  // Lets an already signed event be signed again without ending up with two signatures.
  if (PossuiElemento(xml, "Signature")) {
    DoProgress("AssinarMDFe: Removendo assinatura já existente");
    xml = RemoverAssinaturas(xml);
  }
  // The signature refers to the signed element by this Id, so without it there is nothing to point
  // at and the signing stops.
  const std::string id = ObterId(xml, "infEvento");
  if (id.empty()) throw EqbkMDFeXMLInvalidoException("Campo Id do Evento não encontrado.");
  std::string assinado = ObterKarstX().AssinarXml(xml, id);
  DoProgress("AssinarEventoMDFe: XML de evento assinado.");
  return assinado;
}

void TqbkMDFe::ValidarEventoParaEnvio(const std::string& aXml) {
  CheckCertificate();
  DoProgress("ValidarEventoParaEnvio: Iniciando validação de esquema e de assinatura do evento de Evento.");
  VerificarAssinatura(aXml);
  DoProgress("ValidarEventoParaEnvio: Validado assinatura do Evento.");
  // The schema check is optional, while the signature check above always runs. A failure in either
  // that throws stops EnviarEvento before anything is logged or sent.
  if (ValidarEsquemaAntesEnvio) ValidarEsquemaXml(aXml, "EVENTO");
  DoProgress("ValidarEventoParaEnvio: Validado o esquema de evento para envio.");
  DoProgress("ValidarEventoParaEnvio: Finalizado validação de esquema e de assinatura do evento de Evento.");
}

// The second parameter is unnamed and ignored: the body always comes from evento_envio.soap,
// whatever template name the caller passes.
std::string TqbkMDFe::EnviarEvento(const std::string& aChave, const std::string& /*aTemplate*/,
                                   const std::string& aTipo, const std::string& aXml, const std::string& aSufixoEnvio,
                                   const std::string& aSufixoRetorno) {
  DoProgressFmt("EnviarEvento: Iniciando envio de evento de %s com a chaveMDFe=%s", aTipo, aChave);
  const std::string sufixoEnvio = aSufixoEnvio.empty() ? "env-lot" : aSufixoEnvio;
  const std::string sufixoRetorno = aSufixoRetorno.empty() ? "rec" : aSufixoRetorno;
  ValidarEventoParaEnvio(aXml);
  auto& u = ObterKarstUtils();
  // Logged before the call, so the request is on record even if the communication fails.
  u.SalvarLog(aXml, sufixoEnvio, DiretorioLog(), "", aChave);
  DoProgressFmt("EnviarEvento: Enviando evento para o servidor. ChaveMDFe=%s", aChave);
  ObterUrlServidor("MDFeRecepcaoEvento");
  // The event goes inside the body: without its XML declaration.
  const std::string envelope =
      fb::formatMessage(CarregarTemplate("evento_envio.soap"), ObterCUF(), ObterVersaoLeiaute(), u.PrepararXml(aXml));
  const std::string resposta = ChamarServicoMDFe("MDFeRecepcaoEvento", "mdfeRecepcaoEvento", envelope);
  // The raw answer is logged before anyone interprets its status, so refusals are recorded too.
  u.SalvarLog(resposta, sufixoRetorno, DiretorioLog(), "", aChave);
  DoProgress("EnviarEvento: Comunicação realizada");
  return resposta;
}

// ---- recipient XML ----------------------------------------------------------------------------

std::string TqbkMDFe::GerarXMLEventoDestinatarioMDFe(const std::string& aChave, int aTipo,
                                                     const std::string& aEvento, const std::string& aResposta) {
  DoProgressFmt("GerarXMLEventoDestinatarioMDFe: Iniciando geração do XML Destinatario de Eventos. Chave=%s", aChave);
  struct TSaida {
    int tipo;
    const char* sufixo;
    TTipoXMLDestinatario destinatario;
  };
  // Ties each operation to its file suffix and to the type reported to DoXmlDestinatario. It also
  // covers two operations that ExecutarEvento has no kind for.
  static const TSaida saidas[] = {{toCancelamento, "-can.xml", tpCancelamento},
                                  {toEncerramento, "-enc.xml", tpEncerramento},
                                  {toInclusaoCondutor, "-inccond.xml", tpInclusaoCondutor},
                                  {toInclusaoDfe, "-incdfe.xml", tpInclusaoDfe},
                                  {toPagamentoOperacao, "-pagtoop.xml", tpPagamentoOperaco}};
  // Stays null when no row matches, which is how an unknown operation is detected before saida is
  // used.
  const TSaida* saida = nullptr;
  for (const auto& s : saidas)
    if (s.tipo == aTipo) saida = &s;
  if (!saida)
    throw EqbkMDFeCheckParamsException(
        "Tipo de Operação informada incorretamente, informar toCancelamento, toEncerramento, toInclusaoDfe, "
        "toInclusaoCondutor ou toPagamentoOperacao.");
  // The key is checked here again, so this method does not depend on ValidarDadosEvento having
  // run.
  if (aChave.size() != 44) throw EqbkMDFeCheckParamsException("A chave deve contem exatamente 44 caracteres.");
  // The key names the file: digits only.
  if (aChave.find_first_not_of("0123456789") != std::string::npos)
    throw EqbkMDFeCheckParamsException("A chave deve conter somente números.");
  auto& u = ObterKarstUtils();
  const std::string evento = u.ArrumarXml(u.LerXml(aEvento), 0), resposta = u.ArrumarXml(u.LerXml(aResposta), 0);
  const std::string texto = fb::formatMessage(CarregarTemplate("eventoxml_dest.xml"), evento, resposta);
  // With an empty text no file is written and DoXmlDestinatario is not called; the empty text is
  // simply returned.
  if (!texto.empty()) {
    try {
      std::string pasta = DiretorioXmlDestinatario();
      // The path is built by joining strings, so the folder needs its final separator: "out/" plus
      // the key plus "-can.xml".
      IncluirBarraFinal(pasta);
      const std::string arquivo = pasta + aChave + saida->sufixo;
      DoProgressFmt("GerarXMLEventoDestinatarioMDFe: Gerando XML destinatario. Arquivo=%s", arquivo);
      // The file is written before DoXmlDestinatario is told its path, so the path reported
      // already exists.
      u.GravarArquivo(texto, arquivo);
      DoXmlDestinatario(arquivo, texto, saida->destinatario);
    } catch (const std::exception& ex) {
      // Nests the original exception, so a caller can still reach it with std::rethrow_if_nested.
      // Failures raised by DoXmlDestinatario are wrapped the same way as write errors.
      std::throw_with_nested(EqbkMDFeXMLEventoDestinatarioException(
          std::string("Não foi possível gerar o XML destinatário do evento: ") + ex.what()));
    }
  }
  DoProgressFmt("GerarXMLEventoDestinatarioMDFe: Terminando geração do XML Destinatario de Evento. Chave=%s", aChave);
  return texto;
}

}  // namespace fb::mdfe
