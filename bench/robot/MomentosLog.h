// The workflow benchmarks time a command's phases by the moments its log rows are written, on a
// steady clock: the connection's SQL monitor notes each INSERT into the family's log table.
#pragma once

#include "robot/db/Conexao.h"

#include <chrono>
#include <functional>
#include <vector>

using Relogio = std::chrono::steady_clock;
inline double ms(Relogio::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// While alive, keeps the moments of the statements that start with `inicio` (the monitor that was
// there still sees every statement, and is put back at the end).
class MomentosLog {
 public:
  MomentosLog(robo::db::Conexao& conexao, QString inicio) : conexao_(conexao), anterior_(conexao.monitorSql) {
    conexao_.monitorSql = [this, inicio = std::move(inicio)](const QString& sql) {
      if (sql.startsWith(inicio)) momentos.push_back(Relogio::now());
      if (anterior_) anterior_(sql);
    };
  }
  ~MomentosLog() { conexao_.monitorSql = anterior_; }
  MomentosLog(const MomentosLog&) = delete;
  MomentosLog& operator=(const MomentosLog&) = delete;

  std::vector<Relogio::time_point> momentos;

 private:
  robo::db::Conexao& conexao_;
  std::function<void(const QString&)> anterior_;
};
