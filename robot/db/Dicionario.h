// The schema-upkeep module: the six scripts that keep the robot's tables, the columns it needs
// in the ERP's document tables, its lookup rows, the function NFE_VERIFICA_SITUACAO_ERRO and the
// stub procedure USP_NF_PROCESSAR_PENDENTES up to date, and the robot's release notes.
#pragma once

#include "robot/db/EsquemaScript.h"

#include <QString>

#include <functional>
#include <vector>

namespace robo::db {

class Conexao;

class TDataModule1 {
 public:
  struct Script {
    QString arquivo;       // resource name of the script
    QString linhaErro;     // screen-log line of a failure, followed by the error message
  };

  // The scripts in the order they run.
  static const std::vector<Script>& scripts();
  static ScriptEsquema carregar(const Script& s);

  // Runs the six scripts on the ERP connection. A failing script gives its error line followed
  // directly by the error message to `logErro`, and the next script runs.
  static void AtualizarDicionario(Conexao& servidor, const std::function<void(const QString&)>& logErro);

  // The release notes saved as "LeiameVersaoZizuZIz.txt" at each activation.
  static QString notasVersao();
};

// Creates the demo ERP (its tables, rows and procedures) in an empty SQLite database; its CT-e
// header is the table of the shipped CT-e upkeep script.
void criarErpDemo(Conexao& conexao);

}  // namespace robo::db
