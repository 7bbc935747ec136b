// The NFS-e file updater, the command "AtualizarArquivosNFSe": it downloads the update script
// "Roteiro.xml" from the NFS-e file server, deletes the folders that newer script versions list,
// then fetches fresh copies of the city and servers files, the templates, schemas, conversion
// profiles and print files of the city or its collection, keeping a backup ("...Bkp") of what it
// replaces and putting it back when a step fails.
//
// Trust: the server's address (EnderecoServidorArquivos) must be HTTPS, and every archive
// unpacked must match its SHA-256 in the server's digest list (EnderecoListaResumos, else the
// server's "SHA256SUMS"), fetched first; a missing or malformed list ends the run before
// anything changes. Nothing downloaded is ever run: a scripts archive may hold only conversion
// profiles (checked by the profile reader), and a schema package's ".xsd" files must have no
// DOCTYPE and include or import only files of the package.
//
// Layout: T is the templates folder and E the schemas folder of the component; "Roteiro.xml"
// and the scripts folder "Scripts/" are in the parent of T. Local names are found without
// regard to case, so a package "CURITIBA" replaces a folder "Curitiba".
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse {

class TqbkAtualizarAquivosNFSe : public TqbkCollectionItem {
 public:
  // Runs the nine steps in order; the first failure ends the run with its error.
  void InternalExecute(TqbkCustomNFSe* aComponente) override;

 protected:
  // Step 1: fetches "Roteiro", checks the busy flag and the script's folders (all of them,
  // before anything is deleted), then runs the four deletion passes. Returns the version text
  // of the script's last block.
  virtual std::string BaixarRoteiro();
  // EqbkException (busy) when the file is well-formed XML whose Roteiro's Atualizando child is
  // "1" (blanks ignored). A missing file raises the platform's open error.
  virtual void VerificarAtualizacaoServidor(const std::string& aArquivo);
  // Deletes, with ApagarDiretorio, base + Pasta of every element of that name in every block
  // whose version is above the local "VersaoRoteiro" or is 0. A script that is not XML, or a
  // Pasta that would leave or remove the base, raises "Erro ao executar o roteiro, Conteúdo do
  // Xml inválido" before anything is deleted. Returns the last block's version text.
  virtual std::string ProcessarRoteiro(const std::string& aBase, const std::string& aElemento);
  virtual void AtualizarArquivosIni();
  virtual void AtualizarTemplates();
  virtual void AtualizarEsquemas();
  virtual void AtualizarScripts();
  virtual void AtualizarEsquemasComponente();
  virtual void AtualizarImpressao();
  // The package probe: the upper-case city when the server has its archive under the prefix,
  // else the upper-case collection when it has that one, else empty. The probe files are
  // downloaded into the folder and deleted.
  virtual std::string BaixarArquivo(const std::string& aPasta, const std::string& aPrefixo);

 private:
  // A file or folder renamed to its backup during a step.
  struct TCopia {
    std::filesystem::path local, bkp;
    bool feita = false;
  };
  class TPasso;

  void Preparar();
  void BaixarListaResumos();
  // Fetches the archive of a server path (without ".zip") into the local file or folder,
  // checked against the digest list, `conferir` run on the new content before it takes the
  // target's place.
  void Buscar(const std::string& aCaminho, const std::filesystem::path& aDestino, bool aPasta,
              const std::function<void(const std::filesystem::path&)>& aConferir = {},
              const std::string& aTextoObrigatorio = {});
  std::string Endereco(const std::string& aCaminho) const;
  // The entry of the folder with that name without regard to case, else folder / name.
  static std::filesystem::path Local(const std::filesystem::path& aPasta, const std::string& aNome);
  void ValidarRoteiro(const std::string& aArquivo);
  std::filesystem::path ArquivoRoteiro() const { return pai_ / "Roteiro.xml"; }
  std::filesystem::path BaseDaExclusao(const std::string& aElemento) const;

  TqbkCustomNFSe* c_ = nullptr;
  std::string base_;  // the server's address, ending with "/"
  std::filesystem::path templates_, esquemas_, pai_, scripts_, impressao_, elementos_;
  std::map<std::string, std::string> resumos_;
  std::string versaoLocal_;  // "VersaoRoteiro" before the run (empty: none)
};

}  // namespace fb::nfse
