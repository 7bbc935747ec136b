#pragma once

#include "robot/db/Conexao.h"

#include "../common/TempDir.h"

#include <QCoreApplication>

#include <atomic>
#include <memory>

// A fresh SQLite database in a temporary folder, open on a connection of its own.
class BancoTeste {
 public:
  explicit BancoTeste(const QString& arquivo = "erp.db") {
    static std::atomic<int> n{0};
    conexao = std::make_unique<robo::db::Conexao>(QString("teste%1").arg(n++));
    robo::db::ParametrosConexao p;
    p.tipo = robo::db::TipoBanco::SQLite;
    p.banco = arquivo;
    p.pastaBase = QString::fromStdString(pasta.path().string());
    conexao->configurar(p);
    conexao->abrir();
  }
  robo::db::Conexao& operator*() { return *conexao; }
  robo::db::Conexao* operator->() { return conexao.get(); }

  TempDir pasta;
  std::unique_ptr<robo::db::Conexao> conexao;
};
