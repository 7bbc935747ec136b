// The program itself: started headless with its start-up words and stopped by signals.
#include "ProcessoRobo.h"

#include "robot/db/Conexao.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

int contarLinhas(const fs::path& banco, const QString& sql) {
  robo::db::Conexao c("leitura");
  robo::db::ParametrosConexao p;
  p.banco = QString::fromStdString(banco.string());
  c.configurar(p);
  c.abrir();
  return c.consultar(sql).valor(0, 0).toInt();
}

}  // namespace

TEST(Processo, AutoActivatesOnTheEmbeddedDatabaseAndSigtermStopsIt) {
  TempDir home;
  ProcessoRobo robo(home.path());
  robo.configurar({{"Edit14", std::to_string(portaLivre())}, {"Edit21", std::to_string(portaLivre())}});
  robo.iniciar({"AUTO"});
  ASSERT_TRUE(robo.esperar("Programa Ativado aguardando chamada para processamento")) << robo.saida().toStdString();
  EXPECT_TRUE(robo.saida().contains("OK-Conectado Banco Dados"));
  EXPECT_TRUE(robo.saida().contains("OK-Gerado XML Parametros"));
  robo.sinal(SIGTERM);
  EXPECT_EQ(robo.terminar(), 0) << robo.saida().toStdString();
  EXPECT_EQ(contarLinhas(home / "fiscobot.db", "SELECT COUNT(*) FROM NFE_ROBOS_ATIVOS"), 1);
  EXPECT_TRUE(fs::exists(home / "LogParametros_fiscobot.xml"));
}

TEST(Processo, StartupConnectionLoopRetriesAMissingDatabaseAndStopsOnSigterm) {
  TempDir home;
  ProcessoRobo robo(home.path());
  robo.configurar({{"Edit11", (home.path() / "nao" / "existe" / "erp.db").string()},
                   {"Edit14", std::to_string(portaLivre())}});
  robo.iniciar({"AUTO", "Y", "INICIALIZAR=AUTO"});
  ASSERT_TRUE(robo.esperar("Serviço Banco SQL Não Iniciado... 1 ", 20000, 2)) << robo.saida().toStdString();
  EXPECT_TRUE(robo.saida().contains("Serviço Banco Dicionario SQL iniciado..."));
  EXPECT_FALSE(robo.saida().contains("Programa Ativado"));
  robo.sinal(SIGTERM);
  EXPECT_EQ(robo.terminar(), 0) << robo.saida().toStdString();
  EXPECT_FALSE(robo.saida().contains("Programa Ativado"));
}
