// The NFS-e reply converter: turns a municipal reply (a SOAP envelope, the message alone, escaped
// or in CDATA) into one uniform result, driven by the conversion profiles of the scripts folder
// (docs/nfse-conversao.md). The profiles are data: local-name paths, message codes and status
// rules; nothing in the scripts folder is ever run.
//
// A city's profiles form a chain, most specific first: the city's folder, its collection's
// folder (CollectionName of the city file), the folders their "Base=" keys name, then "COMUNS".
// A key missing in one profile is taken from the next.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nfse/PerfilConversao.h"

namespace fb::platform {

// The reply kinds; each is also the name of its section in a profile.
enum class TTipoConversaoNFSe { Envio, EnvioSincrono, ConsultaLote, ConsultaNFSePorRps, ConsultaNota, Cancelamento };
const char* NomeTipoConversao(TTipoConversaoNFSe tipo);

// Status values of a converted reply.
inline constexpr int kStatusNFSeSucesso = 0;
inline constexpr int kStatusNFSeProcessando = 1;
inline constexpr int kStatusNFSeErro = 2;
// A reply that no rule recognised: the robot's readers write no status element for it.
inline constexpr int kStatusNFSeNaoReconhecido = 3;

// The folder that ends every chain.
inline constexpr const char* kPastaPerfilComum = "COMUNS";

struct TNotaConvertida {
  std::string CNPJ, InscricaoMunicipal, SerieRPS, NumeroRPS, NumeroNFSe, DataEmissao, CodigoVerificacao,
      Situacao, DataCancelamento, ChaveCancelamento, XML, Tipo;
  std::string Motivo;
  int Status = kStatusNFSeSucesso;
};

struct TRetornoConvertidoNFSe {
  int Status = kStatusNFSeNaoReconhecido;
  // "<Codigo> - <Mensagem>" of each message, joined by "; " (or the reason of a fault).
  std::string Motivo;
  std::string Protocolo;
  std::string DataCancelamento;
  std::vector<TNotaConvertida> Notas;
};

// The chain of profiles of one city, read and checked as a whole.
class TPerfisConversaoNFSe {
 public:
  // Reads the chain from `diretorioScripts`; folders are matched without regard to case and a
  // folder without "conversao.ini" is skipped, except a folder named by "Base=". Throws
  // EPerfilConversao (file and line) for a profile that does not parse or check, a "Base=" that
  // names no profile and a "Base=" cycle. `progresso` hears each profile used.
  static TPerfisConversaoNFSe Carregar(const std::filesystem::path& diretorioScripts, const std::string& cidade,
                                       const std::string& colecao,
                                       const std::function<void(const std::string&)>& progresso = {});

  const std::vector<TPerfilConversao>& Perfis() const { return perfis_; }
  // The value of the key in the first profile that has it; in each profile the sections are
  // tried in the order given. nullptr when no profile has it.
  const TSecaoPerfil::TValor* Valor(const std::vector<std::string_view>& secoes, std::string_view chave,
                                    const TPerfilConversao** origem = nullptr) const;
  std::string Texto(const std::vector<std::string_view>& secoes, std::string_view chave,
                    std::string_view padrao = {}) const;
  // Every key of a section across the chain, the most specific value of each, in the order
  // first met (the [TX2] names).
  std::vector<std::pair<std::string, std::string>> Chaves(std::string_view secao) const;

 private:
  std::vector<TPerfilConversao> perfis_;
};

// Checks the converter's sections and keys of one profile (paths, rules, names); throws
// EPerfilConversao naming the file and line of the first fault.
void VerificarPerfilConversao(const TPerfilConversao& perfil);

// One target of a [TX2] key: where the value of a robot's TX2 name goes in the document
// dataset's field vocabulary.
struct TAlvoTx2 {
  enum class TTipo {
    Campo,      // the value as it is
    Data,       // "data:": the date part of an ISO date or date-time (its first 10 characters)
    DataHora,   // "datahora:": a date alone gets "T00:00:00"
    Documento,  // "documento:Cpf,Cnpj": the digits, to the first field with 11, to the second with 14
    Id          // "id:prefix:": the prefix followed by the value's letters and digits
  };
  TTipo Tipo = TTipo::Campo;
  std::string Campo, CampoCnpj, Prefixo;
};
// The targets of a [TX2] value ("+"-separated; empty: the name has no field). Throws
// EPerfilConversao naming the file and line of a value that does not parse.
std::vector<TAlvoTx2> LerAlvosTx2(const TPerfilConversao& perfil, const TSecaoPerfil::TValor& valor);
// The special keys of [TX2].
inline constexpr const char* kChaveQuebraDeLinha = "QuebraDeLinha";
inline constexpr const char* kChaveCamposLote = "CamposLote";

// Decodes a TX2 line-break marker as written in a profile ("\r", "\n", "\t", "\s" for a blank,
// "\\" for a backslash).
std::string DecodificarMarcador(std::string_view valor);

class TConversorRetornoNFSe {
 public:
  using TProgresso = std::function<void(const std::string&)>;

  std::string Cidade;
  std::filesystem::path DiretorioScripts;
  // The city file (nfseLocais.ini): the city's section gives its CollectionName.
  std::filesystem::path ArquivoLocais;
  TProgresso OnProgress;
  // The XML of the RPS the send carried for a note (found through the pointer file the send
  // wrote), for the "envio:" parts of a composed ChaveCancelamento; empty when unknown. Unset, or
  // empty: those parts are empty.
  std::function<std::string(const TNotaConvertida&)> RpsDoEnvio;
  // From this size on a reply whose message stands in elements (alone, or in an envelope and
  // wrapper elements) is read as a stream, and only its message elements and notes are read into
  // trees, each on its own: the same result, progress and message of one note as the tree of the
  // whole reply gives, without that tree (some six times a reply of many small elements). Any
  // other reply, or one the stream cannot judge alone (no rule holds, a fault, an escaped message),
  // is read through the tree.
  std::size_t TamanhoLeituraEmFluxo = 1u << 20;

  // The city's collection from the city file (empty when unknown).
  std::string Colecao() const;
  // The current city's profile chain.
  TPerfisConversaoNFSe Perfis() const;
  // Converts one reply. Throws EPerfilConversao for a faulty profile; a reply that cannot be
  // read is a result with status 2, never an exception.
  TRetornoConvertidoNFSe Converter(TTipoConversaoNFSe tipo, std::string_view retorno) const;
  // The same with a chain already read (the benchmark and batch callers).
  TRetornoConvertidoNFSe Converter(const TPerfisConversaoNFSe& perfis, TTipoConversaoNFSe tipo,
                                   std::string_view retorno) const;
  // The reply's message, unwrapped as Converter unwraps it, with only the note that Converter
  // lists at `indice` (from 0): the elements of the other notes are taken out, save one that holds
  // that note; everything else stays as the city wrote it, with the namespaces in scope declared
  // on the message. Empty when the reply holds no message, lists no note at that index or lists
  // that note alone (there is nothing to take out). Throws EPerfilConversao as Converter does.
  std::string MensagemDaNota(TTipoConversaoNFSe tipo, std::string_view retorno, std::size_t indice) const;

 private:
  std::optional<TRetornoConvertidoNFSe> converterEmFluxo(const TPerfisConversaoNFSe& perfis, TTipoConversaoNFSe tipo,
                                                         std::string_view retorno) const;
  std::optional<std::string> mensagemDaNotaEmFluxo(const TPerfisConversaoNFSe& perfis, TTipoConversaoNFSe tipo,
                                                   std::string_view retorno, std::size_t indice) const;
  void progresso(const std::string& texto) const {
    if (OnProgress) OnProgress(texto);
  }
};

}  // namespace fb::platform
