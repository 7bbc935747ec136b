// Helpers of the NF-e model tests: a home folder with the dictionaries installed, filling notes
// field by field, and signing a note through the outside-server layer (with an A1 certificate of
// a local test authority) to validate it against the official schema.
#pragma once

#include "fiscal/nfe/model/qbkNFeDataSets.h"
#include "tests/common/TempDir.h"
#include "tests/nfe/PastaPrograma.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace nfetest {

using Valores = std::vector<std::pair<std::string, std::string>>;

// The values of a followed by those of b.
inline Valores mais(Valores a, const Valores& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One home folder per test program, with the four dictionaries installed.
const std::filesystem::path& Home();
std::string Dicionario(fb::nfe::TVersaoManual versao, bool exportacao = false);

// A component set to the schema package with the dictionary loaded.
void Configurar(fb::nfe::TqbkNFeDataSets& ds, fb::nfe::TVersaoEsquema esquema, bool exportacao = false);

void Preencher(fb::nfe::TqbkNFeDataSets& ds, const Valores& valores);

// The note-level fields of a plain note (layout 4.00 or 3.10), issuer in SP, domestic recipient.
Valores Cabecalho(bool layout400);
// The fields of a plain item (prod, vTotTrib, PIS and COFINS); ICMS comes from the caller.
Valores Item(int numero);
Valores Icms00();

// Incluir + header, then one item per list of extra values (each over Item(n)), then `depois`
// for the note-level repeated groups, and Salvar. Returns the infNFe text.
template <typename Fn>
std::string Nota(fb::nfe::TqbkNFeDataSets& ds, bool layout400, const Valores& extrasCabecalho,
                 const std::vector<Valores>& itens, Fn&& depois) {
  ds.GetLoteNFe().clear();
  ds.Incluir();
  Preencher(ds, Cabecalho(layout400));
  Preencher(ds, extrasCabecalho);
  int n = 0;
  for (const auto& extras : itens) {
    ds.IncluirItem();
    Preencher(ds, Item(++n));
    Preencher(ds, extras);
  }
  depois();
  ds.Salvar();
  return ds.GetLoteNFe().back();
}

// <NFe> around the infNFe, signed (enveloped XML-DSig, RSA-SHA1, the layouts' fixed algorithms).
std::string Assinar(const std::string& infNFe);
// The document signed at the element of that local name (its Id attribute), as Assinar signs a
// note: for events (infEvento) and other signed documents of the fixtures.
std::string AssinarElemento(const std::string& xml, const std::string& elemento);
// Schema errors of a document against a schema file under the schemas folder (nfe/...).
std::vector<std::string> ErrosEsquemaArquivo(const std::string& xml, const std::string& xsdRelativo);
// Schema errors of a signed note against nfe_v4.00.xsd (layout400) or nfe_v3.10.xsd.
std::vector<std::string> ErrosEsquema(const std::string& nfeAssinada, bool layout400);
std::string Juntar(const std::vector<std::string>& erros);

}  // namespace nfetest
