// The instability module: NF-e held back because an authority's web service was unstable or
// unreachable are recorded here, and re-queued when they have waited 5 minutes by the database
// server's clock.
#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace robo {

class TLogsRobo;

namespace db {
class Conexao;
class SqlDialeto;
}

class TDMInstabilidade {
 public:
  // The types an NF-e is recorded with. "ERRO" sets the invoice back to pending only; the others
  // also have its key queried and its recipient XML fetched again.
  static inline const QString TipoErro = "ERRO";                       // receipt query unreachable
  static inline const QString TipoInstabilidade = "INSTABILIDADE";     // batch still in processing
  static inline const QString TipoXmlDestinatario = "XML DESTINATARIO";  // recipient XML not obtained
  static inline const QString TipoXmlInvalido = "INVALID XML";         // recipient XML invalid


  struct Instavel {
    QString registro;  // REGISTRO_NFE, shortest decimal text
    QString tipo;
  };

  // The ERP connection the module's queries run on (given at each activation of the window).
  db::Conexao* Servidor = nullptr;
  TLogsRobo* logs = nullptr;

  // Creates NFE_INSTABILIDADE_SEFAZ when missing; a table of an older robot whose REGISTRO_NFE
  // holds only 9 digits is widened to the 15 digits of the document keys.
  void criarTabela();

  // Records an NF-e once (a second recording keeps the first time and type); the time is the
  // database server's. Errors reach the caller.
  void GravaInstabilidade(const QString& tipo, const QString& registro);

  // The records older than 5 minutes of NF-e whose company is served by this robot (its IP and
  // ports, compared as text: an empty port matches a company without one).
  std::vector<Instavel> obterInstaveis(const QString& ip, const QString& porta, const QString& portaHttp);
  // Its query, with the parameters IP, port and HTTP port.
  static QString consultaInstaveis(const db::SqlDialeto& d);

  // In one transaction: sets the NF-e back to pending as its type asks, deletes its record and
  // runs `registrarComando` (which records the re-queued command). Nothing changes on failure.
  void reprocessar(const Instavel& i, const std::function<void()>& registrarComando);
};

}  // namespace robo
