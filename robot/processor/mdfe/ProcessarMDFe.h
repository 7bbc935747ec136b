// The MDF-e issue workflow (verb PROCESSAR_MDF): reads the manifest's rows, sets the MDF-e
// component up for the issuing company, fills the document control field by field from the
// "XML_" columns of the header and of the group tables that MDFe_GRUPOS names, signs the
// generated XML, sends it, queries the receipt, reads the recipient XML of an authorised
// manifest, writes the final status back and closes the document in the ERP.
#pragma once

#include "robot/db/Conexao.h"
#include "robot/processor/shared/ProcessadorComandos.h"

#include <QString>
#include <QVariant>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace fb::mdfe {
class TqbkMDFe;
}

namespace robo {

class TFAgente;

// The document control as the workflow uses it (the robot's adapter component); tests put a
// recording one in its place.
class AdaptadorMDFe {
 public:
  virtual ~AdaptadorMDFe() = default;
  virtual void SetVersao(const std::string& v) = 0;
  virtual void SetMappingFileName(const std::string& v) = 0;
  virtual std::string GetMappingFileName() = 0;
  virtual void SetConfigSection(const std::string& v) = 0;
  virtual void SetDiretorioLogErro(const std::string& v) = 0;
  virtual void CreateDatasets() = 0;
  virtual void EmptyDatasets() = 0;
  virtual void SetIdLote(const std::string& v) = 0;
  virtual void Include() = 0;
  virtual bool FieldExists(const std::string& campo) = 0;
  virtual void SetFieldValue(const std::string& campo, const std::string& valor) = 0;
  virtual void IncludePart(const std::string& grupo) = 0;
  virtual void PostPart(const std::string& grupo) = 0;
  virtual void Post() = 0;
  virtual std::string GetXML() = 0;
};

// The adapter over the MDF-e document control.
std::unique_ptr<AdaptadorMDFe> CriarAdaptadorLattice();

// Where a column's value goes: the manifest's header, a group row, a child group's row.
enum class OrigemCampoMDFe { Cabecalho, Grupo, GrupoFilho };

// The text a column passes to its field: text columns cleaned (accents of a UTF-8 text read as
// Windows-1252 mended), the cargo quantity and value of the header with 4 and 2 decimals, the
// decimal rate columns of a group with 2, anything else as its plain text. Raises when a column
// that must be formatted holds no number.
QString ValorCampoMDFe(OrigemCampoMDFe origem, const QString& coluna, const QVariant& valor, db::TipoColuna tipo);

// "Consulta do MDF-e pela chave: " and the status and reason of a situation answer (the query of
// a manifest by its key), for a failure that names it beside the answer that led to it.
QString MotivoConsultaMDFe(const QString& resposta);

class TFluxoMDFe {
 public:
  explicit TFluxoMDFe(TFAgente& form);
  ~TFluxoMDFe();

  // The section of PROCESSAR_MDF.
  void ProcessarMDFe(ContextoComando& c);
  // Component and adapter set-up for one company; raises what the database or the component
  // raises.
  void ConfigurarMDFe(ContextoComando& c, const QVariant& empresa, int tipoEmissao, const QString& cnpj);
  // Final status write-back of the MANAGER_EDOCS row and the ERP's closing call; never raises.
  void GravarStatusFinalMDFe(ContextoComando& c);
  // The component's log event: keeps the file names of its request and reply logs.
  void qbkMDFe1Log(const std::string& tipo, const std::string& id, const std::string& arquivo);

  // ---- Components, settings and seams.
  std::shared_ptr<fb::mdfe::TqbkMDFe> qbkMDFe1;
  std::unique_ptr<AdaptadorMDFe> qbkMdfeLattice1;
  // The official schema packages the home's schema folders link to.
  std::filesystem::path pastaPacotesEsquemas;
  // Where the servers files are refreshed from (empty: no refresh).
  QString enderecoAtualizacaoServidores;
  // The 5-second waits before and during the receipt query; the pause between write-back
  // attempts (grows with each attempt).
  int pausaReciboMs = 5000;
  int pausaGravacaoMs = 1000;
  // Runs the final status UPDATE (SQL, parameters): a seam for failing write-backs.
  std::function<void(const QString&, const QVariantList&)> gravarEdoc;
  // DAMDFE printing and e-mail (the printing and e-mail workflow fills these in); empty: as with
  // their settings off.
  std::function<void(ContextoComando&, const QString& impressora, const QString& xml, const QString& nMDF,
                     const QVariant& registro)>
      ImprimirMDFe;
  std::function<void(ContextoComando&, const QString& email, const QString& chave)> EnviarEmailMDFe;

  // ---- Form fields of this workflow.
  bool ContinuarMDFe = false;
  bool ReciboRecuperado = false;
  bool FalhaEnvio = false;
  QString SituacaoContingencia = "11";

 private:
  struct Estado;
  void executar(ContextoComando& c, Estado& e);
  bool iniciar(ContextoComando& c, Estado& e);
  bool montarCabecalho(ContextoComando& c, Estado& e);
  void montarGrupos(ContextoComando& c, Estado& e);
  void montarFilhos(ContextoComando& c, Estado& e, const QString& grupoPai, const db::Resultado& pai, int linhaPai);
  bool gerarEAssinar(ContextoComando& c, Estado& e);
  void enviar(ContextoComando& c, Estado& e);
  bool consultarRecibo(ContextoComando& c, Estado& e);
  QString seguirDuplicidade(ContextoComando& c, Estado& e);
  void etapaFinal(ContextoComando& c, Estado& e);
  void falhaEtapa(ContextoComando& c, const QString& tela, const QString& mensagem);
  // A table or a column of it as an identifier, once the catalogue has it; raises otherwise.
  QString tabelaConferida(const QString& tabela);
  QString colunaConferida(const QString& tabela, const QString& coluna);
  void mostrar(ContextoComando& c, const QString& texto);
  void tela(const QString& texto);
  void memo(const QString& titulo, const QString& xml);
  void memo(const QString& titulo, const RespostaXml& xml);
  std::filesystem::path home() const;

  TFAgente& form_;
  TProcessadorComandos& proc_;
  TLogFamilia log_;
  bool arquivosInstalados_ = false;
  // The final-status writer ran in this command.
  bool statusFinalTratado_ = false;
  // By registro, the receipt and key of a manifest sent by a run that could not record them (the
  // command was kept pending): its next run queries that receipt instead of sending the manifest
  // again, which the authority would refuse as a duplicate.
  struct EnvioNaoGravado {
    QString recibo, chave;
  };
  std::map<qint64, EnvioNaoGravado> enviosNaoGravados_;
  EnvioNaoGravado envioSemDesfecho(const Estado& e);
};

// The SQL of the MDF-e workflow in a dialect (parameters as "?"). Group tables and link columns
// come in as identifiers the catalogue check found.
namespace sql_mdfe {
QString documento(const db::SqlDialeto& d);                  // REGISTRO_eDOC
QString cabecalho(const db::SqlDialeto& d);                  // REGISTRO_eDOC
QString grupos(const db::SqlDialeto& d);
QString gruposFilhos(const db::SqlDialeto& d);               // GRUPO_PAI
QString detalhe(const db::SqlDialeto& d, const QString& tabela);  // REGISTRO_eDOC
QString detalheFilho(const db::SqlDialeto& d, const QString& tabela, const QString& coluna);  // REGISTRO_eDOC, value
QString estadoDaEntidade(const db::SqlDialeto& d);           // ENTIDADE
// The manifest's log rows of its builds, sends and outcomes, in the order written (REGISTRO_LOG,
// STATUS); one row's CONTEUDO.
QString enviosEDesfechos(const db::SqlDialeto& d);           // REGISTRO_eDOC
QString conteudoLog(const db::SqlDialeto& d);                // REGISTRO_LOG
// The final status: STATUS_CONTINGENCIA and PDF only when given.
QString statusFinal(bool contingencia, bool pdf);
QStringList todas(const db::SqlDialeto& d);
}  // namespace sql_mdfe

// Creates the MDF-e component and the document adapter and installs the PROCESSAR_MDF section.
// Returns the workflow so that the program and the tests may adjust it.
std::shared_ptr<TFluxoMDFe> InstalarFluxoMDFe(TFAgente& form);

}  // namespace robo
