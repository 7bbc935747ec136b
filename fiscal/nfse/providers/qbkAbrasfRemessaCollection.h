// The "ABRASFRemessa" collection: cities with no NFS-e web service, where the company imports a
// batch file (the remessa) in the city's portal. The TX2 commands still turn the document into
// that file (the city's mapping file shapes it); every web-service operation (signing, sending,
// querying, cancelling) is refused at once, naming the city, before any parameter is read or any
// log written. The file-import providers derive their collections from this one.
#pragma once

#include <string>

#include "fiscal/nfse/qbkAbrasfCollection.h"

namespace fb::nfse::abrasfremessa {

// The messages of the refusals, with the component's city.
std::string MensagemAssinatura(const std::string& aCidade);
std::string MensagemEnvio(const std::string& aCidade);
std::string MensagemConsultaSituacao(const std::string& aCidade);
std::string MensagemConsultaLote(const std::string& aCidade);
std::string MensagemConsultaNFSe(const std::string& aCidade);
std::string MensagemConsultaNFSePorRps(const std::string& aCidade);
std::string MensagemCancelamento(const std::string& aCidade);

// The family's twenty rows, in registration order.
TqbkLinhasColecao LinhasAbrasfRemessa();

// Registered as "ABRASFRemessa": its own twenty rows, without the ABRASF 1.x registration.
class TqbkAbrasfRemessaCollection : public TqbkNFSeCollection {
 public:
  void RegisterItems() override;
};

// A command of the role of TBase that refuses: EqbkNFSeOperacaoIndisponivelException with the
// message of its operation and the component's city. The parameters of TBase stay declared.
template <typename TBase, std::string (*Mensagem)(const std::string&)>
class TqbkRecusaRemessa : public TBase {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override {
    throw EqbkNFSeOperacaoIndisponivelException(Mensagem(aComponente ? aComponente->GetCidade() : std::string()));
  }
};

class TqbkAssinarXMLAbrasfRemessa : public TqbkRecusaRemessa<TqbkAssinarXMLAbrasf, MensagemAssinatura> {};
class TqbkEnviarLoteRPSAbrasfRemessa : public TqbkRecusaRemessa<TqbkEnviarLoteRPSAbrasf, MensagemEnvio> {};
class TqbkConsultarSituacaoLoteRpsAbrasfRemessa
    : public TqbkRecusaRemessa<TqbkConsultarSituacaoLoteRpsAbrasf, MensagemConsultaSituacao> {};
class TqbkConsultarLoteRpsAbrasfRemessa : public TqbkRecusaRemessa<TqbkConsultarLoteRpsAbrasf, MensagemConsultaLote> {};
class TqbkConsultarNFSeAbrasfRemessa : public TqbkRecusaRemessa<TqbkConsultarNFSeAbrasf, MensagemConsultaNFSe> {};
class TqbkConsultarNFSePorRPSAbrasfRemessa
    : public TqbkRecusaRemessa<TqbkConsultarNFSePorRpsAbrasf, MensagemConsultaNFSePorRps> {};
class TqbkCancelarNFSeAbrasfRemessa : public TqbkRecusaRemessa<TqbkCancelarNFSeAbrasf, MensagemCancelamento> {};
class TqbkAssinar_ProxyNFSeAbrasfRemessa : public TqbkRecusaRemessa<TqbkAssinar_ProxyNFSeAbrasf, MensagemAssinatura> {};
class TqbkEnviar_ProxyNFSeAbrasfRemessa : public TqbkRecusaRemessa<TqbkEnviar_ProxyNFSeAbrasf, MensagemEnvio> {};
class TqbkEnviarSincrono_ProxyNFSeAbrasfRemessa
    : public TqbkRecusaRemessa<TqbkEnviarSincrono_ProxyNFSeAbrasf, MensagemEnvio> {};
class TqbkConsultarLote_ProxyNFSeAbrasfRemessa
    : public TqbkRecusaRemessa<TqbkConsultarLote_ProxyNFSeAbrasf, MensagemConsultaLote> {};
class TqbkConsultarNota_ProxyNFSeAbrasfRemessa
    : public TqbkRecusaRemessa<TqbkConsultarNota_ProxyNFSeAbrasf, MensagemConsultaNFSe> {};
class TqbkConsultarNFSePorRPS_ProxyNFSeAbrasfRemessa
    : public TqbkRecusaRemessa<TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf, MensagemConsultaNFSePorRps> {};
class TqbkCancelarNota_ProxyNFSeAbrasfRemessa
    : public TqbkRecusaRemessa<TqbkCancelarNota_ProxyNFSeAbrasf, MensagemCancelamento> {};

// "RetornaStringQuebraDeLinha": the city's marker, else "|".
class TqbkRetornaStringQuebraDeLinhaAbrasfRemessa : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

}  // namespace fb::nfse::abrasfremessa
