// The lot-cover workflow (verb PROCESSAR_CLE): reads a lot of NF-e with its carrier, transport
// mode and keys, sets the CL-e component up for the lot's company, builds the cover, sends it,
// prints and exports an authorised cover, logs every stage in NFE_CLE_LOG and writes the
// authority's reason and the cover's key back to the lot's row.
#pragma once

#include "robot/db/Conexao.h"
#include "robot/processor/shared/ProcessadorComandos.h"

#include <QString>
#include <QStringList>

#include <filesystem>
#include <memory>
#include <optional>

namespace robo {

class TFAgente;

// A plate as the cover takes it: trimmed; the fourth character dropped when it is a separator
// (neither letter nor digit), so "ABC-1234" gives "ABC1234" and "ABC1D23" stays as it is.
QString PlacaCLe(const QString& placa);

// The lot's NF-e keys as the cover's list: trimmed, in the order given, joined by ",".
QString ListaChavesCLe(const QStringList& chaves);

// What is taken from the authority's answer to a cover, each from a field of its root `retCadCLe`
// itself: whether it authorises the cover (its own `cStat` is "129"; the words of the answer count
// for nothing, "não autorizada" is a rejection like any other), the cover's key (its own `chvCLe`,
// only in an answer that authorises, only when it is the root's one `chvCLe` and all digits) and
// the reason (its own `xMotivo`). An answer whose root is another authorises nothing and gives no
// key, its reason its root's own `xMotivo`; an answer that does not parse gives none of them.
struct RespostaCLe {
  bool autorizada = false;
  QString chave;
  QString motivo;
};
RespostaCLe LerRespostaCLe(const QString& resposta);
bool CapaAutorizadaCLe(const QString& resposta);

// The last cover a batch's log (its rows in order, with CONTEUDO) holds as authorised: the last
// "CL-e Autorizada" row whose answer authorises a cover with its key (a row whose answer does not,
// as rows written when a word of the answer counted, is passed over), with the cover sent for it
// (the content of the nearest "Envio da Capa" or "XML Montado" row before it), that row's number,
// and whether an "XML IMPRESSO" row follows it.
struct CapaAutorizadaLogCLe {
  RespostaCLe resposta;
  QString textoResposta;
  QString capa;
  QString registro;
  bool impressa = false;
};
std::optional<CapaAutorizadaLogCLe> CapaAutorizadaNoLogCLe(const db::Resultado& log);

// The send of a batch's log (its rows in order) whose answer never came: the last "Envio da Capa"
// row when the row right after it is no outcome of the send stage, named by its time and row
// number; empty when the last send has its answer.
QString EnvioSemRespostaCLe(const db::Resultado& log);

class TFluxoCLe {
 public:
  explicit TFluxoCLe(TFAgente& form);
  ~TFluxoCLe();

  // The section of PROCESSAR_CLE.
  void ProcessarCLe(ContextoComando& c);
  // The component set up for the lot's company (the lot row's EMPRESA and
  // EMPRESA_INSCRICAO_FEDERAL); raises what the database or the component raises.
  void ConfigurarCLe(const QVariant& empresa, const QString& cnpj);

  // The attempts of the certificate set-up before the command gives up.
  int tentativasCertificado = 5;

 private:
  struct Estado;
  void executar(ContextoComando& c, Estado& e);
  bool certificado(ContextoComando& c, Estado& e);
  void dadosTransportador(ContextoComando& c, Estado& e);
  void montarXml(ContextoComando& c, Estado& e);
  // What happens to a cover before it leaves: sent, taken from the batch's log instead, or kept.
  enum class Envio { Enviar, Recuperada, Retida };
  Envio antesDoEnvio(ContextoComando& c, Estado& e);
  void recuperar(ContextoComando& c, Estado& e, const CapaAutorizadaLogCLe& anterior);
  bool registrarEnvio(ContextoComando& c, Estado& e, const db::Resultado& log, const QString& jaAutorizada);
  void enviar(ContextoComando& c, Estado& e);
  void imprimir(ContextoComando& c, Estado& e);
  void gravarLote(ContextoComando& c, Estado& e);
  // A stage's failure: its row gets the error (under `etapa` when given) and is written.
  void erroEtapa(ContextoComando& c, const QString& mensagem, const QString& etapa = {});
  void tela(const QString& texto);
  std::filesystem::path home() const;

  TFAgente& form_;
  TProcessadorComandos& proc_;
  TLogFamilia log_;
  bool arquivosInstalados_ = false;
};

// The SQL of the lot-cover workflow in a dialect (parameters as "?").
namespace sql_cle {
QString lote(const db::SqlDialeto& d);          // NFE_CAPA_LOTE
QString chaves(const db::SqlDialeto& d);        // NFE_CAPA_LOTE
QString logLote(const db::SqlDialeto& d);       // NFE_CAPA_LOTE
QString gravarLote();                           // MENSAGEM_RETORNO, CHAVE_CLE, NFE_CAPA_LOTE
QStringList todas(const db::SqlDialeto& d);
}  // namespace sql_cle

// Creates the CL-e component (the form's qbkCle1, when it has none) and installs the
// PROCESSAR_CLE section. Returns the workflow so that the program and the tests may adjust it.
std::shared_ptr<TFluxoCLe> InstalarFluxoCLe(TFAgente& form);

}  // namespace robo
