// Reading the print-data JSON that the fiscal engine's serializer writes
// ([{"Name", "Items": [record...]}], a record a list of {"Name","Value"} fields and nested
// {"Type":"dataset"} objects), and the golden files that keep it, one field a line.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/Paths.h"

namespace printtest {

using Json = nlohmann::json;

// The records of a top-level dataset.
inline std::vector<Json> registros(const Json& lista, const std::string& nome) {
  for (const auto& ds : lista)
    if (ds.value("Name", "") == nome) return ds["Items"].get<std::vector<Json>>();
  return {};
}
// The records of a detail dataset nested under a record.
inline std::vector<Json> detalhes(const Json& registro, const std::string& nome) {
  for (const auto& f : registro)
    if (f.value("Type", "") == "dataset" && f.value("Name", "") == nome) return f["Items"].get<std::vector<Json>>();
  return {};
}
// A field's value; "(ausente)" when the record has no such field.
inline std::string campo(const Json& registro, const std::string& nome) {
  for (const auto& f : registro)
    if (f.value("Name", "") == nome && f.contains("Value")) return f["Value"].get<std::string>();
  return "(ausente)";
}
// One field of every record of a detail, in order.
inline std::vector<std::string> coluna(const Json& registro, const std::string& detalhe, const std::string& nome) {
  std::vector<std::string> out;
  for (const auto& r : detalhes(registro, detalhe)) out.push_back(campo(r, nome));
  return out;
}

// The print data as the golden files keep it: the values of the fields `trocar` rewrites (by
// name and value) replaced, one field a line, datasets and records on lines of their own.
inline std::string textoGolden(const std::string& texto,
                               const std::function<bool(const std::string& nome, std::string& valor)>& trocar) {
  Json j = Json::parse(texto);
  std::function<void(Json&)> limpar = [&](Json& v) {
    if (v.is_object()) {
      if (v.contains("Value") && v["Value"].is_string()) {
        std::string valor = v["Value"].get<std::string>();
        if (trocar(v.value("Name", ""), valor)) v["Value"] = valor;
      }
      for (auto& [k, x] : v.items()) limpar(x);
    } else if (v.is_array()) {
      for (auto& x : v) limpar(x);
    }
  };
  limpar(j);
  std::string out;
  std::function<void(const Json&, int)> escrever = [&](const Json& v, int nivel) {
    const std::string margem(nivel, ' ');
    if (v.is_array()) {
      out += margem + "[\n";
      for (const auto& x : v) escrever(x, nivel + 1);
      out += margem + "]\n";
    } else if (v.contains("Items")) {
      Json cabeca = v;
      cabeca.erase("Items");
      out += margem + cabeca.dump() + "\n";
      escrever(v["Items"], nivel + 1);
    } else {
      out += margem + v.dump() + "\n";
    }
  };
  escrever(j, 0);
  return out;
}

// Compares with the golden file <source>/<pasta>/<nome>; FISCO_GOLDEN=1 rewrites it.
inline void conferirGolden(const std::string& pasta, const std::string& nome, const std::string& texto) {
  const std::filesystem::path arquivo = std::filesystem::path(FISCO_SOURCE_DIR) / pasta / nome;
  if (std::getenv("FISCO_GOLDEN")) {
    std::filesystem::create_directories(arquivo.parent_path());
    std::ofstream(arquivo, std::ios::binary) << texto;
  }
  ASSERT_TRUE(std::filesystem::exists(arquivo)) << arquivo;
  EXPECT_EQ(fb::readFile(arquivo), texto) << nome;
}

}  // namespace printtest
