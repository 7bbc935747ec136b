// The CT-e issue workflow (verb PROCESSAR_CTE): reads the CT-e header row, sets the CT-e component
// and its document dataset up for the issuing company, fills the dataset from the header's "XML_"
// columns and from the detail tables the group table CTE names, generates and signs the enviCTe
// XML, keeps a contingency copy (EPEC, FS-DA), sends the CT-e (or its EPEC event), queries the
// receipt, reads the taker's XML of an authorised CT-e, writes the final status back and closes
// the document in the ERP.
#pragma once

#include "robot/db/Conexao.h"
#include "robot/processor/shared/ProcessadorComandos.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace fb::cte {
class TqbkCTe;
class TqbkCTeDataSet;
}  // namespace fb::cte

namespace robo {
struct ParametrosPagina;
}

namespace robo {

class TFAgente;

// What a send reply means, read from its own status: types 1, 7 and 8 the batch's (its root's
// cStat 103), type 4 the EPEC event's (its infEvento's cStat 124, 125, 135 or 136). Any other
// reply, and any other type, fails the send.
struct AvaliacaoEnvioCTe {
  bool falha = false;
  bool recebido = false;  // "XML ENVIADO" or "XML ENVIADO EPEC"
};
AvaliacaoEnvioCTe AvaliarEnvioCTe(const QString& resposta, int tipoEmissao);

// What a receipt query reply means, and what is recorded of it: the lot's own status says whether
// it is still in processing (its root's cStat 105 or reason "Lote em processamento"); otherwise
// the CT-e's own protocol (the protCTe of its key) decides, by its status (302
// denied; 100, 150, 124, 125 and for type 4 151, or the reason "Autorizado o uso do CT-e",
// authorised; 204 a duplicate), and gives the protocol, the key and, for a duplicate, the receipt
// its reason names. The receipt is the lot's own nRec. No protocol of the key: inconsistent.
enum class ResultadoConsultaCTe { Processando, Autorizada, Denegada, Duplicidade, Inconsistente };
struct LeituraConsultaCTe {
  ResultadoConsultaCTe resultado = ResultadoConsultaCTe::Inconsistente;
  QString protocolo, chave, recibo, reciboDuplicidade;
};
LeituraConsultaCTe LerConsultaCTe(const RespostaXml& resposta, const QString& chave, int tipoEmissao);
// The receipt a duplicate's reason names: the 15 digits after "nRec:"; empty when they are not 15
// digits.
QString ReciboDuplicidadeCTe(const QString& motivo);
// The CT-e's own key in a CT-e text: the 44 characters after `<infCte Id="CTe` (a "<chCTe>"
// may first meet a previous document's key); else the protocol's key.
QString ChaveDoCTe(const QString& xml);

// The text a column passes to its field: text columns mended ("Ã§" as "ç") and cleaned; header
// numbers of the 2-decimal list with 2 decimals; detail floating-point numbers of the detail list
// with 2, XML_nPeso_142 with 3 and XML_qCarga_276 with 4; anything else as its plain text. A
// column counts as listed when its name is found inside the list's text.
QString ValorCampoCTe(bool cabecalho, const QString& coluna, const QVariant& valor, db::TipoColuna tipo);

// The dataset version, mapping folder and group-table flag of a "Versão CT-e" entry (by its text;
// an unknown text reads as "vm300").
struct VersaoCTe {
  int versaoManual;     // fb::cte::TVersaoManualCTe
  QString versao;       // "3.00", "3.00a", "2.00", "1.04", "1.03"
  QString flagGrupos;   // the CTE column that marks the groups: VM300, VM200, VM104
};
VersaoCTe VersaoCTePorTexto(const QString& texto);

// The CT-e component's e-mail settings from the settings page, with the subject and recipient
// given; a "Porta SMTP" that is not a number raises, naming the setting and the text found
// (PortaSmtp).
void ConfigurarEmailCTe(fb::cte::TqbkCTe& cte, const ParametrosPagina& par, const QString& assunto,
                        const QString& destinatario);

class TFluxoCTe {
 public:
  explicit TFluxoCTe(TFAgente& form);
  ~TFluxoCTe();

  // The section of PROCESSAR_CTE.
  void ProcessarCTe(ContextoComando& c);
  // The component and the dataset for one company; raises what the database or the component
  // raises; clears ContinuarCTe when the company has no certificate.
  void ConfigurarCTe(ContextoComando& c, const QVariant& empresa, int tipoEmissao, const QString& cnpj);
  // The final status of the header row and the ERP's closing call; never raises. After five
  // failed writes the command is queued again.
  void GravarStatusFinalCTe(ContextoComando& c);
  // The component's log event: the three lines in the contingency memo, saved as the file name +
  // ".TXT"; the file names of the send and reply logs are kept.
  void qbkCTe1Log(const std::string& nome, const std::string& id, const std::string& arquivo);

  // ---- Settings and seams.
  std::filesystem::path pastaPacotesEsquemas;
  // The 5-second waits of the receipt stage; the pause between write-back attempts (grows).
  int pausaReciboMs = 5000;
  int pausaGravacaoMs = 1000;
  // Runs the final status UPDATE (SQL, parameters): a seam for failing write-backs.
  std::function<void(const QString&, const QVariantList&)> gravarCabecalho;
  // DACTE printing and e-mail of an authorised CT-e (the CT-e printing installs them); empty: as
  // with their settings off. The e-mail gets the address and the CT-e XML.
  std::function<void(ContextoComando&, const QString& impressora, const QString& xml, const QString& nCT,
                     const QVariant& registro)>
      ImprimirCTe;
  std::function<void(ContextoComando&, const QString& email, const QString& xml)> EnviarEmailCTe;

  // ---- Form fields of this workflow.
  bool ContinuarCTe = false;
  bool ReciboRecuperado = false;
  bool FalhaEnvio = false;
  // The contingency memo the component's log event writes.
  QString MemoContingencia;

 private:
  struct Estado;
  void executar(ContextoComando& c, Estado& e);
  bool iniciar(ContextoComando& c, Estado& e);
  bool montarCabecalho(ContextoComando& c, Estado& e);
  void montarGrupos(ContextoComando& c, Estado& e);
  bool gerar(ContextoComando& c, Estado& e);
  void assinar(ContextoComando& c, Estado& e);
  void montarEpec(ContextoComando& c, Estado& e);
  void guardarContingencia(ContextoComando& c, Estado& e);
  void enviar(ContextoComando& c, Estado& e);
  bool consultarRecibo(ContextoComando& c, Estado& e);
  void etapaFinal(ContextoComando& c, Estado& e);
  void falhaEtapa(ContextoComando& c, const QString& tela, const QString& mensagem);
  QString tabelaConferida(const QString& tabela);
  void mostrar(ContextoComando& c, const QString& texto);
  void tela(const QString& texto);
  void memo(const QString& titulo, const QString& xml);
  void memo(const QString& titulo, const RespostaXml& xml);
  std::filesystem::path home() const;

  TFAgente& form_;
  TProcessadorComandos& proc_;
  TLogFamilia log_;
  bool arquivosInstalados_ = false;
  VersaoCTe versao_;
  // The final-status writer ran in this command.
  bool statusFinalTratado_ = false;
};

// The SQL of the CT-e workflow in a dialect (parameters as "?"). Detail tables come in as
// identifiers the catalogue check found.
namespace sql_cte {
QString cabecalho(const db::SqlDialeto& d);                       // REGISTRO_CTE
QString grupos(const db::SqlDialeto& d, const QString& flag);     // VM300, VM200 or VM104
QString detalhe(const db::SqlDialeto& d, const QString& tabela);  // REGISTRO_CTE
QString estadoDaEntidade(const db::SqlDialeto& d);                // ENTIDADE
// The final status; PDF only when given.
QString statusFinal(bool pdf);
QStringList todas(const db::SqlDialeto& d);
}  // namespace sql_cte

// Creates the CT-e component and dataset of the window and installs the PROCESSAR_CTE section.
std::shared_ptr<TFluxoCTe> InstalarFluxoCTe(TFAgente& form);

}  // namespace robo
