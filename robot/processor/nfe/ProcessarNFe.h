// The NF-e issue workflow (verb PROCESSAR_NFE): reads the note's rows, sets the NF-e components
// up for the issuing company, fills the document component from the "XML_" columns, saves, signs,
// stores a contingency XML or transmits the note (or its DPEC summary), queries the result until
// it is final, stores the protocol and the recipient XML, writes the final status back and
// closes the note in the ERP. A note that asks for it hands the command over to its GNRE guide.
#pragma once

#include "robot/db/Conexao.h"
#include "robot/processor/shared/ProcessadorComandos.h"
#include "robot/processor/shared/RecursosImpressao.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <filesystem>
#include <functional>
#include <memory>

namespace robo {

class TFAgente;
class TFluxoGNRE;
class TImpressaoNFe;
class TEmailNFe;
class TEditorModelos;

// What the workflow reads of a reply of the NF-e services, each value from the element the layout
// puts it in (LeituraResposta.h): the root's own status, reason and receipt, the note's own
// protocol (the one of its key), and a DPEC registration's own values. A status or a key written
// elsewhere (in a comment, in a text, in another note's protocol, at another level) counts for
// nothing.
struct RespostaNFe {
  QString chavePedida;                          // the note's key, as the reply was read for it
  bool vazia = false;                           // the reply was empty
  QString cStat, motivo, recibo;                // the root's cStat, xMotivo and nRec (a send's infRec/nRec)
  bool protocolo = false;                       // the reply holds the note's own protocol (one only)
  QString chave, cStatNota, motivoNota;         // that protocol's chNFe, cStat and xMotivo
  QString reciboDuplicidade;                    // the receipt its duplicate's reason names
  QString cStatDpec, chaveDpec, dataDpec, numeroDpec;  // a DPEC's: status, chNFe, dhRegDPEC, nRegDPEC
};
RespostaNFe LerRespostaNFe(const RespostaXml& resposta, const QString& chave);
// The reason of a reply for the note: its own protocol's, else the root's (a lot refused whole).
QString MotivoDaNota(const RespostaNFe& r);
// The lot is still being processed: the root's own status 105, or its reason says so.
bool LoteEmProcessamento(const RespostaNFe& r);
// The status of the note's own protocol (its key's) in its recipient XML; empty without one.
QString StatusDoDestinatario(const QString& xml, const QString& chave);

// What a send reply means (types 1, 6, 7 and the DPEC send of type 4).
struct AvaliacaoEnvio {
  bool falha = false;     // the note failed ("3")
  bool recebido = false;  // "XML ENVIADO" (103) or "XML ENVIADO DPEC" (124, 125)
  QString recibo;         // the receipt to query: nRec, or the key of a DPEC reply
};
// Raises when the status code of a reply that is not otherwise recognised is not a number (an
// empty reply included): the caller treats that as a send error.
AvaliacaoEnvio AvaliarRespostaEnvio(const RespostaNFe& resposta, int tipoEmissao);
AvaliacaoEnvio AvaliarRespostaEnvio(const QString& resposta, int tipoEmissao);

// What a query reply means for the note of this key.
enum class ResultadoConsulta { Processando, Autorizada, Denegada, Duplicidade, Inconsistente };
ResultadoConsulta AvaliarRespostaConsulta(const RespostaNFe& resposta, int tipoEmissao);
ResultadoConsulta AvaliarRespostaConsulta(const QString& resposta, const QString& chave, int tipoEmissao);

// The receipt of the lot that authorised the note, as the authority names it when it refuses the
// note sent again as a duplicate ("Rejeição: Duplicidade de NF-e [nRec:351000000000123]", the
// reason of the note's own protocol, of the key given, with cStat 204). Empty when the reply names
// none, or names it otherwise than as 15 digits.
QString ReciboDaDuplicidade(const RespostaXml& resposta, const QString& chave);

// The system's technical-responsible texts (configuration values of this system).
struct RespTecnico {
  QString cnpj = "11222333000181";
  QString contato = "SUPORTE FISCOBOT";
  QString email = "suporte@fiscobot.example";
  QString fone = "1130000000";
};

// The NF-e workflow also provides what the other families' printing is given: its e-mail object
// delivers their e-mails and its model editor holds their items.
class TFluxoNFe : public IRecursosImpressao {
 public:
  explicit TFluxoNFe(TFAgente& form);
  ~TFluxoNFe() override;

  // The section of PROCESSAR_NFE.
  void ProcessarNFe(ContextoComando& c);

  // Component set-up per company. Raise what the database or the components raise.
  void ConfigurarNFe(ContextoComando& c, const QVariant& empresa, int tipoEmissao, const QString& tipo,
                     const QString& modeloDanfe, const QString& tipoImpressao, const QString& cnpj);
  void ConfigurarDPEC(ContextoComando& c, const QVariant& empresa, const QString& modeloDanfe,
                      const QString& tipoImpressao, const QString& cnpj);

  // Final status write-back; never raises.
  void GravarStatusFinalNFe(ContextoComando& c);
  // Protocol, reception date and time from the recipient XML's own protocol of the note (its
  // key's), when the header has the columns.
  void GravarProtocoloNFe(ContextoComando& c);
  static QString CarregarTextoXML(const QString& fonte);

  // ---- Settings and seams.
  // The folder of the official schema packages the home's schema folders link to.
  std::filesystem::path pastaPacotesEsquemas;
  // The 5-second waits of the query loop; the pause between write-back attempts.
  int pausaConsultaMs = 5000;
  int pausaGravacaoMs = 1000;
  RespTecnico respTecnico;
  // Reads the header rows (SQL, parameters): a seam for the locked row the ERP still holds.
  std::function<db::Resultado(const QString&, const QVariantList&)> lerCabecalho;
  // Runs the write-back's UPDATE (SQL, parameters): a seam for failing write-backs.
  std::function<void(const QString&, const QVariantList&)> gravarCabecalho;
  // Printing (with the XML to print), the extra DANFE fields once the key is known, and e-mail.
  std::function<void(ContextoComando&, const QString& xml)> ImprimirNFe;
  std::function<void(const QString& chave, const QStringList& campos)> GravarCamposExtraDanfe;
  // Returns an error text, empty when sent (or nothing to send).
  std::function<QString(ContextoComando&, const QString& email, const QString& cc, const QString& cco)> EnviarEmailNFe;

  // ---- Form fields of this workflow (read by the tests and the next steps).
  bool ReciboRecuperado = false;
  bool FalhaEnvio = false;
  QString MotivoInconsistencia;
  QString SituacaoContingencia = "11";
  QString ExigeRespTecnico = "N";
  QDateTime VencimentoCertificado;
  QString XmlDestinatario;  // the recipient XML of the last authorised note
  QString DataRegistroDPEC, NumeroRegistroDPEC;

  // The component's log event: keeps the file names of the send and reply logs.
  void aoLogPublico(const std::string& tipo, const std::string& arquivo);

  // The hand-over of an authorised note that asks for its GNRE guide (TRANSMITIR_GNRE): given the
  // guide's REGISTRO_NFE_GNRE, it turns the command into the guide's. Set by the installation;
  // unset, the note keeps its command.
  std::function<void(ContextoComando&, const QVariant& guia)> EntregarGuia;
  // The GNRE workflow the guides go to, kept here by the installation for the program and the
  // tests to adjust.
  std::shared_ptr<TFluxoGNRE> gnre;
  // The DANFE printing and the e-mail of the notes.
  std::unique_ptr<TImpressaoNFe> impressao;
  std::unique_ptr<TEmailNFe> email;
  // "Editar Modelo DANFE".
  std::unique_ptr<TEditorModelos> editor;

  IEnvioEmail& EnvioEmail() override;
  ItensEditorModelos* EditorModelos() override;

 private:
  struct Estado;
  void aoLog(const std::string& tipo, const std::string& arquivo);
  std::filesystem::path home() const;
  void executar(ContextoComando& c, Estado& e);
  bool montar(ContextoComando& c, Estado& e);
  void enviarEConsultar(ContextoComando& c, Estado& e);
  bool consultar(ContextoComando& c, Estado& e);
  void blocoDestinatario(ContextoComando& c, Estado& e);
  void finalizar(ContextoComando& c, Estado& e);
  void falhaMontagem(ContextoComando& c, Estado& e, const QString& tela, const QString& coluna,
                     const QString& inconsistencia, const QString& mensagem);
  void mostrar(ContextoComando& c, const QString& texto);
  void tela(const QString& texto);
  void memo(const QString& titulo, const QString& xml);
  void memo(const QString& titulo, const RespostaXml& xml);
  void reconectar();

  TFAgente& form_;
  TProcessadorComandos& proc_;
  bool semCertificado_ = false;  // the company has no certificate: the command ends
  TLogFamilia log_;
  Estado* estado_ = nullptr;
};

// The SQL of the NF-e workflow in a dialect (parameters as "?").
namespace sql_nfe {
QString cabecalho(const db::SqlDialeto& d);                  // REGISTRO_NFE
QString comitado(const db::SqlDialeto& d);                   // REGISTRO_NFE
QString tabelaDaNota(const db::SqlDialeto& d, const QString& tabela, const QString& ordem);  // REGISTRO_NFE
QString primeiroEnvio(const db::SqlDialeto& d);              // REGISTRO_NFE
QString estadoDaEmpresa(const db::SqlDialeto& d);            // ENTIDADE
QString guiaDaNota(const db::SqlDialeto& d);                 // REGISTRO_NFE
// Every statement above, the final-status and protocol UPDATEs included.
QStringList todas(const db::SqlDialeto& d);
}  // namespace sql_nfe

// Creates the NF-e components of the window and installs the PROCESSAR_NFE section, without the
// GNRE guides (robot/processor/Instalacao.h installs both). Returns the workflow so that the program
// and the tests may adjust it.
std::shared_ptr<TFluxoNFe> InstalarFluxoNFeSemGnre(TFAgente& form);

}  // namespace robo
