// The print-data fixtures: notes built with the document model and signed by the outside-server
// layer, protocols and events written here (the protocol's digVal is the note's DigestValue;
// events are signed too), each valid against its official schema. The print tests fill the
// print data from them; the print engine and the mail program use them and the JSON kept under
// tests/nfe/data/print/ (see JsonGuardado).
#pragma once

#include "fiscal/nfe/base/qbkNFeType.h"

#include <filesystem>
#include <string>
#include <vector>

namespace nfetest {

// The folder of the kept print-data JSON (tests/nfe/data/print in the sources).
std::filesystem::path PastaJsonImpressao();
// Compares the JSON with the kept file of that name; with FISCO_GRAVAR_JSON=1 in the environment
// the file is (re)written instead. Returns an empty text when equal, else a description of the
// first difference.
std::string CompararJsonGuardado(const std::string& nome, const std::string& json);

struct OpcoesNota {
  bool layout400 = true;
  int itens = 1;
  bool rica = false;         // every group the DANFE shows (references, batches, vehicle, ...)
  std::string tpEmis = "1";
  std::string nNF = "1234";
  std::string cNF = "123";
  std::string ufDest = "RJ";
  std::string xJust;         // contingency justification (tpEmis other than 1)
  bool medicamentos = false;  // 3.10: medicine batches on item 1
};

// The signed <NFe> of a note.
std::string NFeAssinada(const OpcoesNota& opcoes);
// The note in an nfeProc with its protocol (digVal = the note's DigestValue).
std::string NFeProc(const std::string& nfeAssinada, const std::string& cStat = "100",
                    const std::string& xMotivo = "Autorizado o uso da NF-e", const std::string& nProt = "135190000000001");
// The rich 4.00 note of 60 items, authorised, as an nfeProc (built once).
const std::string& NotaRica();
// An authorised 4.00 note of that many plain items (built once per count).
const std::string& NotaItens(int itens);

// A cancellation event of the note with the key; with the reply, a procEventoNFe.
std::string Cancelamento(const std::string& chave, bool comRetorno, const std::string& nProtNota = "135190000000001");
// A correction letter (procEventoNFe) of that sequence number.
std::string CartaCorrecao(const std::string& chave, int sequencia, const std::string& correcao,
                          const std::string& cpfDest = {});
// A note summary as the distribution service gives it.
std::string Resumo(const std::string& chave, const std::string& vNF, const std::string& xNome);

// Schema errors of a document (path under the schemas folder); asserts nothing itself.
std::vector<std::string> Erros(const std::string& xml, const std::string& xsd);

}  // namespace nfetest
