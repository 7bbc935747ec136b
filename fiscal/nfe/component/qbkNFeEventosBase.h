// The base of the NF-e event component: the settings the NF-e component copies in before each
// event operation, the service addresses of the servers INI, request templates, signing and the
// schema check of event requests, the event batch send, the situation query and the recipient
// XML of an event. Network, signing and file work go through the outside main and utility
// objects that the NF-e component owns and shares.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/IniFile.h"
#include "fiscal/nfe/base/qbkNFeType.h"
#include "platform/server/KarstFamilies.h"

namespace fb::nfe {

class TqbkEventos {
 public:
  TqbkEventos(fb::platform::TqbkKarstX& karstX, TqbkEmailSettings& emailSettings, fb::platform::TqbkKarstUtils& utils);
  virtual ~TqbkEventos();
  TqbkEventos(const TqbkEventos&) = delete;
  TqbkEventos& operator=(const TqbkEventos&) = delete;

  virtual std::string GetUF() const { return uf_; }
  virtual void SetUF(const std::string& v) { uf_ = v; }
  std::string UFWS;
  std::string CNPJ;
  TVersaoManual VersaoManual = vm60;
  TAmbienteKind Ambiente = akHomologacao;
  TModoOperacao ModoOperacao = moNormal;
  std::string ArquivoServidoresProd, ArquivoServidoresHom;
  std::string DiretorioTemplates, DiretorioEsquemas, DiretorioLog, DiretorioXmlDestinatario, DiretorioLogErro;
  // Stored only: event requests are always validated.
  bool ValidarEsquemaAntesEnvio = false;
  std::string VersaoProduto;
  TOnLogEventNFe OnLog;
  TqbkEmailSettings& EmailSettings() { return emailSettings_; }

  virtual std::string ObterTemplateAssinatura(const std::string& evento);
  virtual std::string RemoverDeclaracaoXml(const std::string& assinado);
  virtual std::string AjustarAssinatura(const std::string& assinado);
  virtual void ValidarEsquema(const std::string& xml, const std::string& comando);
  virtual std::string GetNamespace() const { return "http://www.portalfiscal.inf.br/nfe"; }
  virtual std::string ValidarXML(const std::string& comando);
  virtual std::string MontarEnvelopeEvento(const std::string& corpo);
  virtual std::string MontarEnvelopeConsultaNF(const std::string& corpo);
  virtual std::string MontarEnvelopeConsultaDest(const std::string& corpo);
  virtual std::string MontarEnvelopeConsultaDFe(const std::string& corpo);
  virtual std::string MontarEnvelopeDownloadNFe(const std::string& corpo);
  virtual std::string GetNomeServicoEvento(const std::string& corpo);
  virtual std::string EnviarEvento(const std::string& corpo, const std::string& servico);
  virtual std::string ConsultarNF(const std::string& pedido);
  virtual std::string ObterDiretorioTemplatesUF();
  virtual std::string ObterIdEvento(const std::string& xml);
  virtual int ContarEventos(const std::string& xml);
  virtual std::string ObterEvento(int indice, const std::string& xml);
  virtual std::string ObterUrlServidor(const std::string& chave);
  virtual bool ServicoDefinido(const std::string& chave);
  virtual bool ValidarTamanhoLote(const std::string& texto, int limiteKB);
  virtual std::string AssinarEvento(const std::string& xml);
  virtual std::string ConsultarSituacao(const std::string& chave);
  virtual std::string GerarXMLDestinatario(const std::string& id, const std::string& logEnvio,
                                           const std::string& logRetorno, const std::string& arquivoSaida,
                                           const std::string& nomeTemplate);
  virtual std::string GetTipoEvento() const = 0;
  virtual std::string ConsultarNFeDest(const std::string& pedido);
  virtual std::string ConsultarDFe(const std::string& pedido);
  virtual std::string DistribuicaoDFeInteresse(const std::string& pedido);
  virtual std::string GerarIdEvento(const std::string& chave, int sequencia);

  std::string EnviarLoteEvento(const std::string& lote, const std::string& nomeTemplate, const std::string& comando,
                               const std::string& xml, const std::string& tipoEnvio, const std::string& tipoRetorno);
  std::string EnviarCancelamento(const std::string& lote, const std::string& chave, const std::string& xml,
                                 const std::string& tipoEnvio, const std::string& tipoRetorno);
  std::string CarregarTemplate(const std::string& nome);
  fb::IniFile& ObterServidoresIni();
  void ValidarXmlEnvio(const std::string& xml, const std::string& comando);
  void VerificarCertificado();
  void UsarAmbienteNacional() {
    SetUF("AN");
    UFWS = "AN";
  }
  // The IBGE code of UF; empty when UF is not a state.
  std::string CodigoUF() const;
  std::string TpAmb() const { return Ambiente == akProducao ? "1" : "2"; }

 protected:
  // The answer of a call, retried once when the first failure is a "Not Found (404)".
  std::string Chamar(const std::string& url, const std::string& envelope, const std::string& acao,
                     const std::string& resultado, const std::string& ns, bool repetir404);
  // Scheme and host of the layout namespace followed by the path.
  std::string Caminho(const std::string& path) const;

  fb::platform::TqbkKarstX& karstX_;
  TqbkEmailSettings& emailSettings_;
  fb::platform::TqbkKarstUtils& utils_;
  std::unique_ptr<fb::IniFile> servidoresIni_;
  std::string caminhoServidoresIni_;
  std::string uf_;
};

}  // namespace fb::nfe
