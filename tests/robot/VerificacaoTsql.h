// The T-SQL syntax check of the statements the robot sends to SQL Server: each text is parsed by
// sqlfluff's T-SQL dialect (installed by scripts/install-deps) through verificar_tsql.py, which
// parses the texts of one call in parallel worker processes. A text that parsed once is
// remembered by its digest in the user's cache folder (PastaVeredictosTsql), so a later run, in
// this clone or another one on the same machine, parses only new or changed texts. Each text that
// does not parse fails the calling test, at the caller's file and line, with the line and
// position inside the text and the text itself.
#pragma once

#include "../common/TempDir.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <source_location>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

// Where the verdicts are kept: $FISCO_TSQL_CACHE, else $XDG_CACHE_HOME/fisco/tsql-verificadas,
// else ~/.cache/fisco/tsql-verificadas; the build tree's tsql-verificadas/ when that folder
// cannot be made or written. A verdict's name holds the text, the checker and sqlfluff, so clones
// of other versions sharing the folder never take each other's verdicts.
inline std::filesystem::path PastaVeredictosTsql() {
  namespace fs = std::filesystem;
  const auto variavel = [](const char* nome) {
    const char* v = std::getenv(nome);
    return fs::path(v ? v : "");
  };
  fs::path pasta = variavel("FISCO_TSQL_CACHE");
  if (pasta.empty()) {
    const fs::path xdg = variavel("XDG_CACHE_HOME");  // only an absolute path counts
    const fs::path casa = variavel("HOME");
    if (xdg.is_absolute())
      pasta = xdg / "fisco" / "tsql-verificadas";
    else if (!casa.empty())
      pasta = casa / ".cache" / "fisco" / "tsql-verificadas";
  }
  std::error_code ec;
  if (!pasta.empty() && (fs::create_directories(pasta, ec), fs::is_directory(pasta, ec)) &&
      access(pasta.c_str(), W_OK | X_OK) == 0)
    return pasta;
  pasta = fs::path(FISCO_BINARY_DIR) / "tsql-verificadas";
  fs::create_directories(pasta, ec);
  return pasta;
}

inline void VerificarTextosTsql(const QStringList& textos,
                                const std::source_location chamada = std::source_location::current()) {
  namespace fs = std::filesystem;
  const QString sqlfluff = QStandardPaths::findExecutable("sqlfluff");
  ASSERT_FALSE(sqlfluff.isEmpty()) << "sqlfluff is installed by scripts/install-deps";
  const QString script = QString(FISCO_SOURCE_DIR) + "/tests/robot/verificar_tsql.py";
  QFile arquivoScript(script);
  ASSERT_TRUE(arquivoScript.open(QIODevice::ReadOnly)) << script.toStdString();
  // The script runs under the interpreter that runs sqlfluff (the first line of its program).
  QFile programa(sqlfluff);
  ASSERT_TRUE(programa.open(QIODevice::ReadOnly)) << sqlfluff.toStdString();
  const QByteArray primeiraLinha = programa.readLine().trimmed();
  QStringList comando = primeiraLinha.startsWith("#!") ? QString::fromUtf8(primeiraLinha.mid(2)).split(' ', Qt::SkipEmptyParts)
                                                       : QStringList{"python3"};
  // A verdict holds for this checker and this sqlfluff; a new version of either checks every
  // text again.
  const QFileInfo info(sqlfluff);
  const QByteArray versao = arquivoScript.readAll() + "\n" + QByteArray::number(info.lastModified().toMSecsSinceEpoch()) +
                            " " + QByteArray::number(info.size()) + "\n";
  const fs::path veredictos = PastaVeredictosTsql();

  TempDir pasta;
  std::map<QString, std::pair<int, std::string>> pendentes;  // file name -> text index, digest
  QStringList arquivos;
  for (int i = 0; i < textos.size(); ++i) {
    const QByteArray texto = textos[i].toUtf8() + "\n";
    const std::string chave = QCryptographicHash::hash(versao + texto, QCryptographicHash::Sha256).toHex().toStdString();
    if (fs::exists(veredictos / chave)) continue;
    const QString nome = "t" + QString::number(i) + ".sql";
    std::ofstream(pasta / nome.toStdString(), std::ios::binary) << texto.toStdString();
    pendentes[nome] = {i, chave};
    arquivos << nome;
  }
  if (arquivos.isEmpty()) return;

  QProcess p;
  p.setWorkingDirectory(QString::fromStdString(pasta.path().string()));
  const QString interpretador = comando.takeFirst();
  p.start(interpretador, comando + QStringList{script} + arquivos);
  // sqlfluff is slow; on a loaded machine the parse can take minutes.
  ASSERT_TRUE(p.waitForFinished(600000)) << "sqlfluff did not end";
  const QString erros = QString::fromUtf8(p.readAllStandardError());
  for (const QString& linha : QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
    const bool ok = linha.startsWith("OK ");
    const QString resto = linha.mid(linha.indexOf(' ') + 1);
    const QString nome = ok ? resto : resto.left(resto.indexOf(':'));
    const auto it = pendentes.find(nome);
    if (it == pendentes.end()) continue;
    const auto [indice, chave] = it->second;
    if (ok) {
      std::ofstream(veredictos / chave);
    } else {
      ADD_FAILURE_AT(chamada.file_name(), chamada.line()) << "T-SQL text " << indice << " does not parse: " << resto.toStdString() << "\n"
                    << textos[indice].left(4000).toStdString();
    }
    pendentes.erase(it);
  }
  if (!pendentes.empty())
    ADD_FAILURE_AT(chamada.file_name(), chamada.line()) << pendentes.size() << " texts without a verdict; sqlfluff said:\n"
                                 << erros.right(4000).toStdString();
}

// Each statement, its "?" markers replaced by a literal.
inline void VerificarTsql(const QStringList& consultas, const QString& literal = "'1'",
                          const std::source_location chamada = std::source_location::current()) {
  QStringList textos;
  for (const QString& c : consultas) textos << QString(c).replace("?", literal);
  VerificarTextosTsql(textos, chamada);
}
