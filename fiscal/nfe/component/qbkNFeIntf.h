// The web-service interface of the NF-e component, one class per group of manual versions: the
// request bodies, the service table (servers INI key, envelope template, WSDL service, result
// element, SOAP action) and the reply extraction. The component fills the settings record
// (TNFeData) before every operation and calls these operations; the transport is the outside
// main object's ChamarServico.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "fiscal/nfe/base/qbkNFeType.h"
#include "fiscal/nfe/model/qbkNFeData.h"
#include "platform/server/KarstX.h"
#include "platform/server/KarstUtils.h"

namespace fb::nfe {

// An operation that a version's class does not offer was called.
class EAbstractError : public std::logic_error {
 public:
  explicit EAbstractError(const std::string& op) : std::logic_error("Operação abstrata: " + op) {}
};

class TqbkNFEInterface {
 public:
  // One row of the service table.
  struct TServico {
    const char* chaveIni;     // key in the servers INI
    const char* envelope;     // envelope template
    const char* servicoWsdl;  // WSDL service; the namespace is the layout namespace + "/wsdl/" + this
    const char* resultado;    // result element
    const char* acao;         // action name; "=" : the namespace itself
  };

  TqbkNFEInterface(TNFeData* dados, fb::platform::TqbkKarstUtils* karstUtils, fb::platform::TqbkKarstX* karstX);
  virtual ~TqbkNFEInterface() = default;

  void SetDiretorioLogErro(const std::string& pasta) { diretorioLogErro_ = pasta; }
  const std::string& DiretorioLogErro() const { return diretorioLogErro_; }

  std::string ObterTemplate(const std::string& nome) const;
  std::string ObterUrlServidor(const std::string& chave, bool obrigatorio) const;
  // Without the first declaration <?xml version="1.0"?> and without every CR LF.
  static std::string RemoverDeclaracaoXml(const std::string& xml);
  std::string NormalizarXml(const std::string& xml) const;

  // Request bodies.
  virtual std::string MontarPedidoStatus();
  virtual std::string MontarPedidoCancelamento(const std::string& xmlCancelamento);
  virtual std::string MontarPedidoConsultaNF(const std::string& chave);
  virtual std::string MontarPedidoConsultaRecibo(const std::string& recibo);
  virtual std::string MontarPedidoInutilizacao(const std::string& xmlInutilizacao);
  virtual std::string MontarPedidoConsultaCadastro(const std::string& uf, const std::string& grupoDocumento);
  virtual std::string MontarChave(const std::string& dataEmissao, const std::string& cUF, const std::string& cnpjCpf,
                                  const std::string& modelo, const std::string& serie, const std::string& numero,
                                  const std::string& cNF, const std::string& tpEmis) = 0;

  // Service operations: each returns the reply text.
  virtual std::string StatusServico() = 0;
  virtual std::string CancelarNF(const std::string& xmlCancelamento) = 0;
  virtual std::string ConsultarNF(const std::string& chave) = 0;
  virtual std::string InutilizarNF(const std::string& xmlInutilizacao) = 0;
  virtual std::string EnviarNF(const std::string& lote, const std::string& xmlLote, bool compactar) = 0;
  virtual std::string EnviarLote(const std::string& lote, const std::string& xmlLote, bool compactar) = 0;
  virtual std::string ConsultarRecibo(const std::string& recibo) = 0;
  virtual std::string ConsultarCadastro(const std::string& uf, const std::string& grupoDocumento) = 0;

  TNFeData* Dados() const { return dados_; }

 protected:
  // The envelope of a service filled with the inner message (with cUF before it, except in the
  // layout-4.00 class).
  virtual std::string MontarEnvelope(const std::string& modelo, const std::string& mensagem) const;
  // The reply as the caller receives it (the layout 3.10 and 4.00 classes cut it down).
  virtual std::string TratarRetorno(std::string resposta) const { return resposta; }
  std::string Chamar(const TServico& s, const std::string& mensagem);

  TNFeData* dados_;
  fb::platform::TqbkKarstUtils* karstUtils_;
  fb::platform::TqbkKarstX* karstX_;
  std::string diretorioLogErro_;
};

// vm202a, vm30.
class TqbkNFE30Intf : public TqbkNFEInterface {
 public:
  using TqbkNFEInterface::TqbkNFEInterface;
  std::string MontarChave(const std::string& dataEmissao, const std::string& cUF, const std::string& cnpjCpf,
                          const std::string& modelo, const std::string& serie, const std::string& numero,
                          const std::string& cNF, const std::string& tpEmis) override;
  std::string StatusServico() override;
  std::string CancelarNF(const std::string& xmlCancelamento) override;
  std::string ConsultarNF(const std::string& chave) override;
  std::string InutilizarNF(const std::string& xmlInutilizacao) override;
  std::string EnviarNF(const std::string& lote, const std::string& xmlLote, bool compactar) override;
  std::string EnviarLote(const std::string& lote, const std::string& xmlLote, bool compactar) override;
  std::string ConsultarRecibo(const std::string& recibo) override;
  std::string ConsultarCadastro(const std::string& uf, const std::string& grupoDocumento) override;
};

// vm40.
class TqbkNFE40Intf : public TqbkNFEInterface {
 public:
  using TqbkNFEInterface::TqbkNFEInterface;
  std::string MontarChave(const std::string& dataEmissao, const std::string& cUF, const std::string& cnpjCpf,
                          const std::string& modelo, const std::string& serie, const std::string& numero,
                          const std::string& cNF, const std::string& tpEmis) override;
  std::string StatusServico() override;
  std::string CancelarNF(const std::string& xmlCancelamento) override;
  std::string ConsultarNF(const std::string& chave) override;
  std::string InutilizarNF(const std::string& xmlInutilizacao) override;
  std::string EnviarNF(const std::string& lote, const std::string& xmlLote, bool compactar) override;
  std::string EnviarLote(const std::string& lote, const std::string& xmlLote, bool compactar) override;
  std::string ConsultarRecibo(const std::string& recibo) override;
  std::string ConsultarCadastro(const std::string& uf, const std::string& grupoDocumento) override;

 protected:
  // GZip, then Base64: two steps of the outside utility.
  virtual std::string CompactarXml(const std::string& xml) const;
};

// vm50.
class TqbkNFE50Intf : public TqbkNFE40Intf {
 public:
  using TqbkNFE40Intf::TqbkNFE40Intf;
};

// vm50a (layout 3.10).
class TqbkNFE50aIntf : public TqbkNFE50Intf {
 public:
  using TqbkNFE50Intf::TqbkNFE50Intf;
  std::string StatusServico() override;
  std::string ConsultarNF(const std::string& chave) override;
  std::string InutilizarNF(const std::string& xmlInutilizacao) override;
  std::string EnviarNF(const std::string& lote, const std::string& xmlLote, bool compactar) override;
  std::string EnviarLote(const std::string& lote, const std::string& xmlLote, bool compactar) override;
  std::string ConsultarRecibo(const std::string& recibo) override;
  std::string ConsultarCadastro(const std::string& uf, const std::string& grupoDocumento) override;
  // The ret* element of the reply (or the SOAP Body's first child); the reply unchanged when
  // none is found or the reply is not XML.
  virtual std::string ExtrairRetorno(std::string resposta) const;

 protected:
  std::string TratarRetorno(std::string resposta) const override { return ExtrairRetorno(std::move(resposta)); }
  std::string ExtrairPor(std::string resposta, const char* const* expressoes) const;
  std::string Enviar(const TServico& normal, const TServico& compactado, const std::string& xmlLote, bool compactar);
};

// vm60 (layout 4.00).
class TqbkNFE60Intf : public TqbkNFE50aIntf {
 public:
  using TqbkNFE50aIntf::TqbkNFE50aIntf;
  std::string StatusServico() override;
  std::string ConsultarNF(const std::string& chave) override;
  std::string InutilizarNF(const std::string& xmlInutilizacao) override;
  std::string EnviarNF(const std::string& lote, const std::string& xmlLote, bool compactar) override;
  std::string EnviarLote(const std::string& lote, const std::string& xmlLote, bool compactar) override;
  std::string ConsultarRecibo(const std::string& recibo) override;
  std::string ConsultarCadastro(const std::string& uf, const std::string& grupoDocumento) override;
  std::string ExtrairRetorno(std::string resposta) const override;

 protected:
  std::string MontarEnvelope(const std::string& modelo, const std::string& mensagem) const override;
  // GZip and Base64 in one step of the outside utility.
  std::string CompactarXml(const std::string& xml) const override;
};

// The class for a manual version.
std::unique_ptr<TqbkNFEInterface> CriarInterfaceNFe(TVersaoManual versao, TNFeData* dados,
                                                     fb::platform::TqbkKarstUtils* karstUtils,
                                                     fb::platform::TqbkKarstX* karstX);

}  // namespace fb::nfe
