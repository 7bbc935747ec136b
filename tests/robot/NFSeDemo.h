// NFS-e of the demo company written into the demo ERP's NFS_CABECALHO (the TX2 road): for the
// robot run in the test's process and for the robot program the test starts.
#pragma once

#include "robot/db/Conexao.h"
#include "tests/nfse/NFSeCabecalhoTeste.h"

#include <QStringList>
#include <QVariant>

#include <map>
#include <string>

// What a row's PARAMETROS_EXTRAS holds: its city, how it is sent, and the further tags given.
inline QString ExtrasNFSeDemo(const QString& cidade, const QString& tipoEnvio, const QString& mais = {}) {
  return "<xCidade>" + cidade + "</xCidade><TipoEnvio>" + tipoEnvio + "</TipoEnvio>" + mais;
}

// An NFS_CABECALHO row of the demo company for RPS `numero` (the nfse tests' demo row) in `cidade`,
// sent as a lot ("A") or one by one ("S"), with the columns given replacing or adding to it.
// Returns its REGISTRO_NFS.
inline qlonglong InserirNFSeDemo(robo::db::Conexao& b, int numero, const QString& cidade = "DEMOABRASFSP",
                                 const QString& tipoEnvio = "A", const std::map<std::string, QVariant>& mais = {}) {
  std::map<std::string, QVariant> linha;
  for (const auto& [k, v] : nfsetest::LinhaDemoNFSe(cidade.contains("22") ? "2.02" : "1.00", numero, "9999911"))
    linha[k] = QString::fromStdString(v);
  linha["TIPO_ENVIO"] = tipoEnvio;
  linha["PARAMETROS_EXTRAS"] =
      ExtrasNFSeDemo(cidade, tipoEnvio == "S" ? "SINCRONO" : "ASSINCRONO", "<TipoConsulta>LOTE</TipoConsulta>");
  for (const auto& [k, v] : mais) linha[k] = v;
  QStringList colunas, marcas;
  QVariantList valores;
  for (const auto& [k, v] : linha) {
    colunas << QString::fromStdString(k);
    marcas << "?";
    valores << v;
  }
  return b.inserir("INSERT INTO NFS_CABECALHO (" + colunas.join(", ") + ") VALUES (" + marcas.join(", ") + ")", valores)
      .toLongLong();
}
