// The T-SQL syntax check of the statements the robot sends to SQL Server: each statement, its
// "?" markers replaced by a literal, is parsed by sqlfluff's T-SQL dialect (installed by
// scripts/install-deps); the calling test fails when one does not parse.
#pragma once

#include "../common/TempDir.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

inline void VerificarTsql(const QStringList& consultas, const QString& literal = "'1'") {
  const QString sqlfluff = QStandardPaths::findExecutable("sqlfluff");
  ASSERT_FALSE(sqlfluff.isEmpty()) << "sqlfluff is installed by scripts/install-deps";
  TempDir pasta;
  for (int i = 0; i < consultas.size(); ++i)
    std::ofstream(pasta / ("q" + std::to_string(i) + ".sql")) << QString(consultas[i]).replace("?", literal).toStdString()
                                                              << "\n";
  QProcess p;
  p.setWorkingDirectory(QString::fromStdString(pasta.path().string()));
  p.start(sqlfluff, {"parse", "--dialect", "tsql", "--nofail", "."});
  // sqlfluff is slow to start; on a loaded machine the parse can take minutes.
  ASSERT_TRUE(p.waitForFinished(600000));
  const QString saida = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
  EXPECT_EQ(saida.count("end_of_file"), consultas.size()) << saida.right(2000).toStdString();
  EXPECT_FALSE(saida.contains("unparsable")) << saida.left(4000).toStdString();
}
