// The reply converter as the robot holds it: `TqbkNFSeTrellis` turns each municipal reply into a
// result object with the same members for every city, and the robot's TX2 file into the city's
// RPS XML. The conversions are the reply converter of platform/nfse, driven by the conversion
// profiles of `DiretorioScripts` (docs/nfse-conversao.md); the adapter keeps the settings and
// wraps the results.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/nfse/ConversorRetornoNFSe.h"

namespace fb::nfse {

// The result objects; the caller holds them. Members in the converter's order.
class IqbkRetCustom {
 public:
  virtual ~IqbkRetCustom() = default;
  virtual std::string Motivo() const = 0;
  // 0 success, 1 in processing, 2 error; 3: a reply no rule recognised.
  virtual int Status() const = 0;
};

class IqbkRetEnvioNFSe : public IqbkRetCustom {
 public:
  virtual std::string Protocolo() const = 0;
};

// One note.
class IqbkRetConsultaNFSe : public IqbkRetCustom {
 public:
  virtual std::string CNPJ() const = 0;
  virtual std::string InscricaoMunicipal() const = 0;
  virtual std::string SerieRPS() const = 0;
  virtual std::string NumeroRPS() const = 0;
  virtual std::string NumeroNFSe() const = 0;
  virtual std::string DataEmissao() const = 0;
  virtual std::string CodigoVerificacao() const = 0;
  // "1" normal, "2" cancelled; empty when the reply holds no note.
  virtual std::string Situacao() const = 0;
  virtual std::string DataCancelamento() const = 0;
  // The key the cancellation and the note query take ("ChaveNota"): the NFS-e number, or the
  // parts the city's conversion profile composes, joined by "_" (docs/nfse-conversao.md).
  virtual std::string ChaveCancelamento() const = 0;
  // The note's CompNfse (else Nfse, else InfNfse) as XML.
  virtual std::string XML() const = 0;
  // The same text where the note keeps it (valid while the note lives), so that a note of many MB
  // is read without a copy; null when it keeps none (XML() makes it).
  virtual const std::string* XMLGuardado() const { return nullptr; }
  // The RPS type.
  virtual std::string Tipo() const = 0;
  // How many notes the reply listed: this note is the first of them (a note of a lot's list
  // counts as the only one).
  virtual int NotasDaResposta() const { return 1; }
};

// The notes of a lot: the item at an index from 0, and their number.
class IqbkListaNotasNFSe {
 public:
  virtual ~IqbkListaNotasNFSe() = default;
  // Throws std::out_of_range outside 0 .. Count() - 1.
  virtual std::shared_ptr<IqbkRetConsultaNFSe> Item(int aIndice) const = 0;
  virtual int Count() const = 0;
};

class IqbkRetConsultaLoteNFSe : public IqbkRetCustom {
 public:
  virtual std::shared_ptr<IqbkListaNotasNFSe> Notas() const = 0;
};

class IqbkRetEnvioSincronoNFSe : public IqbkRetConsultaLoteNFSe {};

class IqbkRetCancelaNFSe : public IqbkRetCustom {
 public:
  virtual std::string DataCancelamento() const = 0;
};

class TqbkNFSeTrellis;
class TqbkNFSeAbrasf;
class TqbkNFSe;
using TqbkNFSeTrellisOnProgress = std::function<void(TqbkNFSeTrellis& aSender, const std::string& aMensagem)>;

class TqbkNFSeTrellis {
 public:
  TqbkNFSeTrellis();
  ~TqbkNFSeTrellis();
  TqbkNFSeTrellis(const TqbkNFSeTrellis&) = delete;
  TqbkNFSeTrellis& operator=(const TqbkNFSeTrellis&) = delete;

  std::string GetCidade() const { return conversor_.Cidade; }
  void SetCidade(const std::string& v) { conversor_.Cidade = v; }
  std::string GetDiretorioEsquemas() const { return diretorioEsquemas_; }
  void SetDiretorioEsquemas(const std::string& v) { diretorioEsquemas_ = v; }
  std::string GetDiretorioScripts() const { return conversor_.DiretorioScripts.string(); }
  void SetDiretorioScripts(const std::string& v) { conversor_.DiretorioScripts = v; }
  // Kept for the robot's settings; the conversions use neither delimiter.
  std::string GetDelimitadorDaLinha() const { return delimitadorDaLinha_; }
  void SetDelimitadorDaLinha(const std::string& v) { delimitadorDaLinha_ = v; }
  std::string GetDelimitadorDoCampo() const { return delimitadorDoCampo_; }
  void SetDelimitadorDoCampo(const std::string& v) { delimitadorDoCampo_ = v; }
  // The city file (nfseLocais.ini): the city's CollectionName chooses the collection's profile.
  std::string GetArquivoLocais() const { return conversor_.ArquivoLocais.string(); }
  void SetArquivoLocais(const std::string& v) { conversor_.ArquivoLocais = v; }
  // Hears each step of a conversion: the profiles used, the unwrapping, the rule that matched.
  TqbkNFSeTrellisOnProgress OnProgress;
  // The NFS-e component whose city collection makes the RPS XML of ConverterTx2: the robot's
  // own, set up for the same city (its certificate serves a provider that signs while it
  // generates). Not owned. Unset: the converter makes one of its own from its settings, in the
  // robot's layout (the servers files beside ArquivoLocais, "Templates" beside
  // DiretorioEsquemas), without a certificate.
  TqbkNFSeAbrasf* GetComponente() const { return componente_; }
  void SetComponente(TqbkNFSeAbrasf* v) { componente_ = v; }

  // The RPS XML of the robot's TX2 file (its names those of NFS_CABECALHO's TS_ columns) with the
  // city's mapping file, section "ENVIAR": option 0 "Mapping.txt" (the lot), 1
  // "MappingEnvioSincrono.txt" (the synchronous message). The profile's [TX2] maps the names
  // onto the field vocabulary; then the city collection's "GerarXMLPorTX2_ViaProxy" makes the
  // XML, so a provider's own generation steps run as when it is called by alias: the mapping
  // file of the option is that command's per-call file, its Extras are "EnvioSincrono=true" for
  // option 1 and empty for 0, and the component's print LineDelimiter is cleared for the call
  // (and put back). A city whose collection is not registered gets the document dataset
  // facade's XML. "|" in a value is a line break, written as the city's LineBreak marker, else
  // the profile's. The file is read as UTF-8 when it is valid UTF-8, else as Windows-1252.
  // Failures raise EqbkNFSeException (the TX2's name or value named), the command's or the
  // facade's exceptions.
  std::string ConverterTx2(const std::string& aArquivoTx2, int aOpcao);

  // The conversions. A faulty profile raises fb::platform::EPerfilConversao (file and line); a
  // reply that cannot be read gives status 2.
  std::shared_ptr<IqbkRetEnvioNFSe> ConverterEnvio(std::string_view aRetorno);
  std::shared_ptr<IqbkRetEnvioSincronoNFSe> ConverterEnvioSincrono(std::string_view aRetorno);
  std::shared_ptr<IqbkRetConsultaLoteNFSe> ConverterConsultaLote(std::string_view aRetorno);
  std::shared_ptr<IqbkRetConsultaNFSe> ConverterConsultaNFSePorRps(std::string_view aRetorno);
  std::shared_ptr<IqbkRetConsultaNFSe> ConverterConsultaNota(std::string_view aRetorno);
  std::shared_ptr<IqbkRetCancelaNFSe> ConverterCancelamento(std::string_view aRetorno);
  // The reply's message with only the note its conversion of that kind lists at `aIndice` (from
  // 0), the other notes taken out (TConversorRetornoNFSe::MensagemDaNota); empty when the reply
  // lists that note alone or none at that index.
  std::string MensagemDaNota(fb::platform::TTipoConversaoNFSe aTipo, std::string_view aRetorno, int aIndice);

 private:
  fb::platform::TRetornoConvertidoNFSe converter(fb::platform::TTipoConversaoNFSe aTipo, std::string_view aRetorno);
  // The component of the city's collection: the one given, else the converter's own.
  TqbkNFSeAbrasf& componenteDaCidade();

  TqbkNFSeAbrasf* componente_ = nullptr;
  std::unique_ptr<TqbkNFSe> componenteProprio_;

  fb::platform::TConversorRetornoNFSe conversor_;
  std::string diretorioEsquemas_;
  std::string delimitadorDaLinha_ = "\r\n";
  std::string delimitadorDoCampo_ = ";";
};

}  // namespace fb::nfse
