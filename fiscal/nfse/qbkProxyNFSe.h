// The robot's entry to NFS-e issuing: one method per document operation, each run by the
// city's command registered under "<operation>_ViaProxy". The proxy holds no NFS-e logic: it
// fills the command's parameters, runs it through the component and returns its response, three
// queries and the cancellation post-processed.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "fiscal/nfse/qbkNFSe.h"

namespace fb::nfse {

// The proxy's operations as an interface; each forwards to the proxy's operation of the same name.
class IqbkProxyNFSe {
 public:
  virtual ~IqbkProxyNFSe() = default;
  virtual TqbkNFSe* GetComponenteNFSe() const = 0;
  virtual void SetComponenteNFSe(TqbkNFSe* aComponente) = 0;
  virtual std::string GerarXMLPorTX2(const std::string& aArquivoTX2, const std::string& aExtras) = 0;
  virtual std::string Assinar(const std::string& aXML, const std::string& aExtras) = 0;
  virtual std::string Enviar(const std::string& aXML, const std::string& aExtras) = 0;
  virtual std::string EnviarSincrono(const std::string& aXML, const std::string& aExtras) = 0;
  virtual std::string ConsultarLote(const std::string& aProtocolo, const std::string& aExtras) = 0;
  virtual std::string ConsultarNota(const std::string& aNumeroNota, const std::string& aExtras) = 0;
  virtual std::string CancelarNota(const std::string& aChaveNota, const std::string& aExtras) = 0;
};

class TqbkProxyNFSe : public IqbkProxyNFSe {
 public:
  TqbkProxyNFSe() = default;
  ~TqbkProxyNFSe() override;
  TqbkProxyNFSe(const TqbkProxyNFSe&) = delete;
  TqbkProxyNFSe& operator=(const TqbkProxyNFSe&) = delete;

  // Not owned; cleared when the component is destroyed.
  TqbkNFSe* GetComponenteNFSe() const override { return componente_; }
  void SetComponenteNFSe(TqbkNFSe* aComponente) override;

  std::string GerarXMLPorTX2(const std::string& aArquivoTX2, const std::string& aExtras) override;
  std::string Assinar(const std::string& aXML, const std::string& aExtras) override;
  std::string Enviar(const std::string& aXML, const std::string& aExtras) override;
  std::string EnviarSincrono(const std::string& aXML, const std::string& aExtras) override;
  // Kind A: ExtrairConteudoXml of the response.
  std::string ConsultarLote(const std::string& aProtocolo, const std::string& aExtras) override;
  // Kind B: the response through the city's "ExtractEscapedContent" command.
  std::string ConsultarNota(const std::string& aNumeroNota, const std::string& aExtras) override;
  virtual std::string ConsultarNFSePorRPS(const std::string& aNumeroRPS, const std::string& aSerieRPS,
                                          const std::string& aTipoRPS, const std::string& aExtras);
  // Kind A.
  std::string CancelarNota(const std::string& aChaveNota, const std::string& aExtras) override;
  // Kind B.
  virtual std::string ConsultarNotasTomadas(const std::string& aNomeCidade, const std::string& aDocumentoTomador,
                                            const std::string& aIMTomador,
                                            const std::string& aDocumentoPrestadorConsulente,
                                            const std::string& aIMPrestadorConsulente, const std::string& aDataInicial,
                                            const std::string& aDataFinal, const std::string& aPagina,
                                            const std::string& aExtras);

 protected:
  using TParametros = std::initializer_list<std::pair<const char*, const std::string*>>;
  enum class TPosProcessamento { Nenhum, A, B };
  // The component, or EqbkNFSeProxyException "Componente NFSe não instanciado".
  TqbkNFSe& Componente() const;
  // Each parameter set on a fresh lookup of the alias, in order; the command run; the response
  // post-processed unless it holds a SOAP fault.
  std::string Executar(const std::string& aAlias, TParametros aParametros, TPosProcessamento aTipo);

 private:
  TqbkNFSe* componente_ = nullptr;
};

}  // namespace fb::nfse
