#pragma once

#include "robot/db/Conexao.h"

#include "../common/TempDir.h"

#include <QCoreApplication>
#include <QStringList>

#include <atomic>
#include <functional>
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

// Every SQL text a connection runs while this lives, in order. Whatever watched the connection
// before keeps seeing each text, and watches alone again once this is gone.
class SqlExecutado {
 public:
  explicit SqlExecutado(robo::db::Conexao& conexao) : conexao_(conexao), anterior_(conexao.monitorSql) {
    conexao_.monitorSql = [this](const QString& sql) {
      textos << sql;
      if (anterior_) anterior_(sql);
    };
  }
  ~SqlExecutado() { conexao_.monitorSql = anterior_; }
  SqlExecutado(const SqlExecutado&) = delete;
  SqlExecutado& operator=(const SqlExecutado&) = delete;

  QStringList textos;

 private:
  robo::db::Conexao& conexao_;
  std::function<void(const QString&)> anterior_;
};
