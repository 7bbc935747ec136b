// The São Paulo municipal layout ("SaoPaulo"): its own request messages ("pedidos") signed whole,
// and, inside them, signatures of fixed-width texts made of an RPS's fields or of a cancelled
// note's key. This unit holds what the layout's RPS notes and its service-taker notes share.
//
// The signature texts: "GerarAssinaturaAdicional" builds the RPS text (86 characters, 102 with an
// intermediary) and "GerarAssinaturaAdicionalCancelamento" the cancellation text (20 characters),
// each signed RSA-SHA1 with the component's certificate and answered in Base64. The texts are
// ASCII by construction (digits, the listed codes and the upper-case series aside, which the
// caller gives), so the signed bytes do not depend on an encoding.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse::saopaulo {

// The text's bytes signed RSA-SHA1 with the component's certificate, in Base64 (one signer per
// call; failures as EqbkNFSeSignatureException).
std::string AssinarTextoSaoPaulo(TqbkCustomNFSe* aComponente, const std::string& aTexto);

// A pedido signed whole by the signing server: the element of kind aTipoNo (ElementosTipoNo: 14
// PedidoConsultaNFe to 19 PedidoConsultaCNPJ, 30 to 32 the service-taker pedidos), transforms
// "enveloped", the Id attribute and reference aId (empty: the element signed without a reference
// Id), the component's certificate and RemoverAcentos. One signer per call; failures as
// EqbkNFSeSignatureException.
std::string AssinarPedidoSaoPaulo(TqbkCustomNFSe* aComponente, const std::string& aXml, const std::string& aId,
                                  int aTipoNo);

// "GerarAssinaturaAdicional": parameters "InscricaoPrestador", "SerieRPS", "NumeroRPS",
// "DataEmissao", "TributacaoRPS", "StatusRPS", "ISSRetido", "ValorServicos", "ValorDeducoes",
// "CodigoServico", "CPFCNPJTomador", "CPFCNPJIntermediario", "ISSRetidoIntermediario"; Response:
// the signature of MontarTextoAssinatura.
class TqbkGerarAssinaturaAdicionalSaoPaulo : public TqbkCollectionItem {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;

  // The RPS text: registration (8, "0" on the left), series (5, blanks on the right, upper case),
  // number (12), issue date "yyyyMMdd", taxation, status, ISS retained ("S"/"N"), services and
  // deductions values (15 each) and service code (5) without ".,-/", the taker's kind by the
  // length of its document ("3" none, "1" 11, "2" 14) and its document (14); with an
  // intermediary, its kind, its document (14) and its ISS flag. EqbkNFSeCollectionException for
  // a value outside its list or a document of another length. Filling never shortens a value.
  virtual std::string MontarTextoAssinatura();
  // Its first twelve parts (to the taker's document): what the service-taker notes sign too, whose
  // series keeps its case.
  std::string MontarTextoRps(bool aSerieMaiuscula);
  // The parameter without ".", ",", "-" and "/", "0" on the left to aLargura.
  std::string ObterValorNumerico(const std::string& aNome, int aLargura);
  // The parameter's value (required), which must be one of aLista (case respected):
  // EqbkNFSeCollectionException "Valor inválido para o parâmetro <name>" otherwise. Its position
  // in the list plus one.
  int ValidarValorLista(const std::string& aNome, const std::vector<std::string>& aLista, std::string& aValor);
  // A required parameter's value.
  std::string Obrigatorio(const std::string& aNome);
};

// "GerarAssinaturaAdicionalCancelamento": "InscricaoPrestador" (8) and "NumeroNFe" (12), both
// required, "0" on the left; Response: the signature of the 20-character text.
class TqbkGerarAssinaturaAdicionalCancelamentoSaoPaulo : public TqbkGerarAssinaturaAdicionalSaoPaulo {
 public:
  void RegisterParams() override;
  std::string MontarTextoAssinatura() override;
};

}  // namespace fb::nfse::saopaulo
