// The NFS-e issue workflow, along two roads chosen by the verb:
// - PROCESSAR_NFS (eDOC road): the document is a MANAGER_EDOCS row whose PARAMETROS_EXTRAS name
//   the municipal layout tables; their "XML_" columns fill the NFS-e document dataset, the
//   component builds and signs the XML; log MANAGER_EDOC_LOG;
// - PROCESSAR_NFSE (TX2 road): the document is an NFS_CABECALHO row whose "TS_" columns fill the
//   TX2 template; the reply converter turns the TX2 into XML and the proxy signs it; log NFS_LOG.
// Both send through the proxy, read each reply through the converter and the reply readers, query
// while the lot is processed, and write the final status back and close the document in the ERP.
#pragma once

#include "robot/db/Conexao.h"
#include "robot/processor/shared/ProcessadorComandos.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <filesystem>
#include <functional>
#include <memory>

namespace fb::nfse {
class IqbkListaNotasNFSe;
class IqbkRetConsultaNFSe;
class IqbkRetCustom;
class TqbkNFSeTrellis;
}  // namespace fb::nfse
namespace fb::platform {
enum class TTipoConversaoNFSe;
}

namespace robo {

class TFAgente;

// The TS_ value columns written with two decimals: a column counts as listed when its name is
// found inside this text.
extern const QString kValoresTx2;

// The TX2 text of a header row: every template line after the first that holds "=" gets the value
// of each column after the first whose name occurs in "TS_" + the line without its last character
// (listed value columns with 2 decimals, others cleaned). A line break inside a value is written
// as "|" (the TX2 marker of a line break inside a value), so a value never splits its line. A
// column whose value cannot be written goes to `falha` with its message and the next one is taken.
QString MontarTx2(const QString& modelo, const db::Resultado& cabecalho,
                  const std::function<void(const QString&)>& falha);

// The text a layout column gives its dataset field: a text column mended ("Ã§" as "ç") and
// cleaned; a column with `decimais` (its declared scale; -1 when it has none) as a number with
// that many decimals; any other as its cleaned text.
QString ValorCampoNFSe(const QVariant& valor, db::TipoColuna tipo, int decimais);

// The RPS a document was issued as: its number, series and type as the row gives them.
struct IdentidadeRps {
  QString numero, serie, tipo;
};

// The RPS of a note as a reply gives it (blank parts: the reply does not give them).
bool MesmoRps(const IdentidadeRps& doDocumento, const IdentidadeRps& daNota);

// What a document knows of its issued note: the key a cancellation names it by (its number, or the
// key the city's profile makes), its RPS, its verification code. Blank parts are not known.
struct IdentidadeNota {
  QString chave;
  IdentidadeRps rps;
  QString codigoVerificacao;
};

// Why a reply's note cannot be taken as the document's own: a part the reply gives that differs
// from the document's ("outra NFS-e (…)"), or no part that both give and that agrees (the reply
// does not identify it). Empty when at least one part identifies it and none names another note.
// The parts: the key (else the number, leading zeros aside), the RPS (its number given; series and
// type where given), the verification code (letter case aside).
QString NotaNaoIdentificada(const fb::nfse::IqbkRetConsultaNFSe& nota, const IdentidadeNota& doc);

// Whether a reply's note gives nothing that could tell whose it is: no number, no RPS number and no
// verification code. Such a note is never taken as a document's own.
bool NotaSemIdentificacao(const fb::nfse::IqbkRetConsultaNFSe& nota);

// The note of a reply's list whose RPS is the document's: the first whose RPS number is given and
// whose given parts match; else the only note of the list when it gives no RPS number, nothing of
// it differs and it gives its number or verification code (NotaSemIdentificacao). -1 when none is,
// with `motivo` saying what the list held.
int NotaDoRps(const fb::nfse::IqbkListaNotasNFSe* notas, const IdentidadeRps& rps, QString& motivo);

// Whether a converted reply is a refusal saying the RPS was already informed to the city (an
// earlier send issued its note): its status is the error and its reason holds "RPS já informado"
// (accents and letter case aside) or the ABRASF code of that refusal, E10.
bool RpsJaInformado(const fb::nfse::IqbkRetCustom& resposta);
// Whether a cancellation's converted reply is a refusal saying the note is cancelled already (a
// cancellation sent before, whose answer never came back): its status is the error and its reason
// says so ("já está cancelada", accents and letter case aside) or holds the ABRASF code of that
// refusal, E79.
bool NFSeJaCancelada(const fb::nfse::IqbkRetCustom& resposta);

// The document's note in a reply a log row keeps, read as the step `etapa` that wrote the row read
// it: the note of the RPS `rps` in a lot query's or a synchronous send's list (on the eDOC road,
// `edoc`, its send's row "XML ENVIADO"), the note a query by RPS or by the number `numeroPedido`
// answered when it is the document's. Null, with `motivo` saying why, when the reply gives no such
// note (the step unknown, a reply that is no success, another RPS's note); raises what the
// conversion raises. Its fields are then the note's own, as the city's profile reads them.
std::shared_ptr<fb::nfse::IqbkRetConsultaNFSe> NotaDoLog(fb::nfse::TqbkNFSeTrellis& conversor, bool edoc,
                                                         const QString& etapa, const QString& resposta,
                                                         const IdentidadeRps& rps, const QString& numeroPedido,
                                                         QString& motivo);

// Why an issued note's number or protocol does not fit its columns (NF_NUMERO and DOCUMENTO take
// up to 15 digits, PROTOCOLO 50 characters); empty when both fit. A long value is shown cut.
QString ValorForaDasColunasNFSe(const QString& numero, const QString& protocolo);

class TFluxoNFSe {
 public:
  explicit TFluxoNFSe(TFAgente& form);
  ~TFluxoNFSe();

  // The sections of PROCESSAR_NFS and PROCESSAR_NFSE.
  void ProcessarNFS(ContextoComando& c);
  void ProcessarNFSe(ContextoComando& c);

  // The component, the document dataset and the reply converter for one company: folders under
  // the home's NFS/, environment and certificate kind from the settings page, the company's
  // certificate and PIN, CNPJ, municipal registration, city (else the company's address city),
  // mapping file by send kind. Raises what the database or the component raises. Returns false
  // when the company has no certificate (the command's queries then end after one pass and the
  // command ends without its final write).
  bool ConfigurarNFSe(const QVariant& empresa, const QString& tipoEnvio, const QString& cidade,
                      const QString& inscricaoMunicipal, const QString& cnpj);
  // What the last set-up put in place of the document's city (an unknown <xCidade> given way to
  // the company's address city), as its screen line says it; empty when the city was the document's.
  QString CidadeSubstituida;

  // ---- Settings and seams.
  std::filesystem::path pastaPacotesEsquemas;
  // Section "NFSe" of Configuracao.ini: the file server and the print service of the component.
  QString enderecoServidorArquivos, enderecoServicoImpressao;
  // The 5-second wait between two processing passes; the pause between write-back attempts.
  int pausaProcessamentoMs = 5000;
  int pausaGravacaoMs = 1000;
  // Hears the start of each phase of a command ("tx2", "conversao", "assinatura", "transporte",
  // "respostas", "gravacao"; the command starts in "banco"): a seam for the benchmark.
  std::function<void(const char*)> fase;
  // Runs a final status UPDATE (SQL, parameters): a seam for failing write-backs.
  std::function<void(const QString&, const QVariantList&)> gravarCabecalho;
  // Printing and e-mail of the NFS-e (installed by the NFS-e printing); empty: as with their
  // settings off. Printing gets the printer, the company, the reply XML and the registro; e-mail
  // the recipient, the company, the reply XML and the note's own number. The reply goes as the
  // UTF-8 text the command holds: a reply of many MB is not made a QString (twice its size) to be
  // printed or to find the e-mail off.
  std::function<void(ContextoComando&, const QString& impressora, const QVariant& empresa, const RespostaXml& xml,
                     const QVariant& registro)>
      ImprimirNFSe;
  std::function<void(ContextoComando&, const QString& email, const QVariant& empresa, const RespostaXml& xml,
                     const QString& numero)>
      EnviarEmailNFSe;
  std::function<void(ContextoComando&, const QString& email, const QVariant& empresa, const RespostaXml& xml,
                     const QString& numero)>
      EnviarEmailNFSeEdoc;
  // The PDF the printing leaves of a document's note (ImprimirNFSe), when the print setting is on
  // and the file is there; empty otherwise.
  std::function<QString(const QVariant& registro)> PdfImpresso;

 private:
  struct Estado;
  void executarEdoc(ContextoComando& c, Estado& e);
  void liberarTextos();
  void executarTx2(ContextoComando& c, Estado& e);
  bool abrirLayouts(ContextoComando& c, Estado& e);
  bool configurar(ContextoComando& c, Estado& e, const QVariant& empresa, const QString& im, const QString& cnpj);
  bool montarCabecalho(ContextoComando& c, Estado& e);
  bool montarItens(ContextoComando& c, Estado& e);
  bool copiarColunas(ContextoComando& c, Estado& e, const db::Resultado& r, int linha, const QString& tabela,
                     const QString& prefixo, int item);
  bool gerarEAssinar(ContextoComando& c, Estado& e);
  bool gerarTx2(ContextoComando& c, Estado& e);
  bool converterEAssinarTx2(ContextoComando& c, Estado& e);
  // The document's sends and outcomes in its log, oldest first (sql_nfse::enviosEDesfechos).
  db::Resultado enviosEDesfechos(const Estado& e);
  // What the document's log says of its earlier runs: a note it holds as issued whose row still
  // waits gets its outcome written now (notaAutorizadaNoLog; true: the command ends there); a
  // document not only queried whose send was never settled is followed up (seguirEnvioAnterior).
  bool retomarDoLog(ContextoComando& c, Estado& e);
  // A document whose lot went to the city in an earlier run that never settled it (the robot
  // stopped or killed after the send), or whose log ends with a note notaAutorizadaNoLog could not
  // read: its lot, or its RPS, is queried instead of sending it again. True when it is followed up
  // so. `desfechos`: enviosEDesfechos.
  bool seguirEnvioAnterior(ContextoComando& c, Estado& e, const db::Resultado& desfechos);
  // A document whose log ends with its note authorised while its row still waits (an earlier run
  // could not write the outcome): its number and protocol from what the log holds, ready for the
  // final write, without sending, printing or mailing again. True when they are.
  bool notaAutorizadaNoLog(ContextoComando& c, Estado& e, const db::Resultado& desfechos);
  // The protocol of the lot a send's log row (line `linha` of `desfechos`) sent: the protocol
  // element of the city's answer the row keeps, read again as the send read it. Empty for a row of
  // a synchronous send, or when that answer gives none. The converted reply beside it is not
  // searched: it carries the city's messages unescaped, and a "<Protocolo>" inside one of them is
  // no protocol the city gave.
  QString protocoloDoEnvio(const Estado& e, const db::Resultado& desfechos, int linha);
  // The protocol of the lot that issued the note `numero`: the first of a few of the latest sends
  // in the log (newest first, the protocol `recusado` aside) whose lot, queried again, holds the note
  // of the row's RPS with that number; empty when none does. `enviados`: the log held such a send.
  QString loteEmissor(Estado& e, const QString& numero, const QString& recusado, bool& enviados);
  IdentidadeRps identidadeRps(const Estado& e) const;
  void enviar(ContextoComando& c, Estado& e, bool sincrono);
  // The reply of the component's last call as the component logged it: its reply log's file, or,
  // when the disk refused that file, the text the component kept of it. Empty: no reply logged.
  QString respostaLogada() const;
  // Before a call whose reply respostaLogada gives: no earlier call's reply stands for it.
  void esquecerRespostaLogada();
  void jaInformadoOuParar(Estado& e, const fb::nfse::IqbkRetCustom& recusa);
  // A reply that holds the document's note among others: from then on the command's reply is
  // the reply's message with that note alone, so that the log row, the print and the e-mail carry
  // no other RPS's note.
  void separarNota(Estado& e, fb::platform::TTipoConversaoNFSe tipo, int indice,
                   const fb::nfse::IqbkRetConsultaNFSe& nota);
  void somenteANota(Estado& e, fb::platform::TTipoConversaoNFSe tipo, int indice,
                    const fb::nfse::IqbkRetConsultaNFSe& nota, int notas);
  // False when the command ended inside (five processing passes, or no certificate).
  bool consultar(ContextoComando& c, Estado& e);
  bool recusarValores(ContextoComando& c, Estado& e, const QString& numero);
  void protocoloDoLoteEmissor(ContextoComando& c, Estado& e);
  void imprimirEEnviar(ContextoComando& c, Estado& e);
  void GravarStatusFinalNFSe(ContextoComando& c, Estado& e);
  void GravarStatusFinalNFSeCabecalho(ContextoComando& c, Estado& e);
  void gravarFinal(ContextoComando& c, Estado& e);
  void gravarStatusFinal(ContextoComando& c, Estado& e);
  void mostrar(ContextoComando& c, const QString& texto);
  void tela(const QString& texto);
  std::filesystem::path home() const;
  std::filesystem::path pastaNFS() const;

  TFAgente& form_;
  TProcessadorComandos& proc_;
  TLogFamilia logEdoc_, logTx2_;
  bool arquivosInstalados_ = false;
  // The component's last log was a reply whose file could not be written.
  std::shared_ptr<bool> respostaSemArquivo_ = std::make_shared<bool>(false);
};

// The SQL of the NFS-e workflow in a dialect (parameters as "?"). Layout tables come in as
// identifiers the catalogue check found.
namespace sql_nfse {
QString documentoEdoc(const db::SqlDialeto& d);                   // REGISTRO_eDOC
QString cabecalho(const db::SqlDialeto& d);                       // REGISTRO_NFS
QString layout(const db::SqlDialeto& d, const QString& tabela);   // REGISTRO_EDOC
QString inscricoes(const db::SqlDialeto& d);                      // EMPRESA_USUARIA
QString cidadeDaEntidade(const db::SqlDialeto& d);                // ENTIDADE
QString emailTomador(const db::SqlDialeto& d, const QString& tabela);  // REGISTRO_EDOC
// The sends and outcomes in a document's log, oldest first (the key column's value).
QString enviosEDesfechos(const db::SqlDialeto& d, const QString& tabela, const QString& chave);
// The final status of each road; the optional columns only when given.
QString statusFinalEdoc(bool numero, bool pdf);
QString statusFinalCabecalho(bool numero, bool protocolo, bool pdf);
QStringList todas(const db::SqlDialeto& d);
}  // namespace sql_nfse

// Creates the NFS-e component, its proxy, the document dataset and the reply converter of the
// window, registers the NFS-e command collections and installs the PROCESSAR_NFS and
// PROCESSAR_NFSE sections.
std::shared_ptr<TFluxoNFSe> InstalarFluxoNFSe(TFAgente& form);

}  // namespace robo
