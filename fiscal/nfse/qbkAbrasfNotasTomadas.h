// The received-notes query: the NFS-e a company received as the taker of services in a period,
// one page at a time. "ConsultarNotasTomadas" runs for the city named in its parameters, not the
// component's: it finds that city's collection in the city file, builds the request in the form
// of that provider family (qbkNFSeFamiliasTomadas.h) and sends it with that city's settings and
// address. "ConsultarNotasTomadas_ViaProxy" is the proxy front's form.
#pragma once

#include <string>

#include "common/IniFile.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkCustomNFSe.h"
#include "fiscal/nfse/qbkNFSeFamiliasTomadas.h"

namespace fb::nfse {

class TqbkConsultarNotasTomadasAbrasf : public TqbkSOAPItem {
 public:
  // "NomeCidade", "DocumentoTomador", "IMTomador", "DocumentoPrestador", "IMPrestador",
  // "DataInicial", "DataFinal", "Pagina" ("1"), "Extras".
  void RegisterParams() override;

  std::string RetornaNomeServico() override { return "ConsultarNFSe"; }
  std::string RetornaSoapActionName() override { return std::string(); }
  std::string RetornaNomeArquivoTemplate() override { return "ConsultarNfseTomadas.xml"; }
  std::string RetornaPrefixoArquivoLog() override { return "consultar_nfse_tomadas_"; }
  // 6 for the families whose row says so (the city's received-notes address and action), else 4.
  int RetornaTipoServico() override;
  // The queried city's key and collection, the family check, the parameters read and normalised,
  // the family's request in its envelope. Every failure is raised again as EqbkNFSeException
  // with its message.
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  // EnviarSoapCidade with the kind, an empty action and the service name.
  std::string EnviarRequisicao(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) override;
  // The taker's document in the request (read through CDATA or escaping); empty when not found.
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;

  virtual std::string RetornaXPathCnpjTomador();
  virtual std::string RetornaXPathCpfTomador();
  // "PeriodoEmissao.xml" with (start, end).
  virtual void MontarFiltroPeriodoEmissao(TqbkCustomNFSe* aComponente, const std::string& aInicio, std::string& aFiltro,
                                          const std::string& aFim);
  // "Tomador.xml" with ("<Cnpj>" doc "</Cnpj>", registration) when both are given, else
  // "TomadorCnpj.xml" with ("<Cnpj>" doc "</Cnpj>").
  virtual void MontarFiltroTomador(TqbkCustomNFSe* aComponente, const std::string& aDocumento, std::string& aFiltro,
                                   const std::string& aInscricao);
  // "TomadorCnpj.xml" with ("<Cpf>" doc "</Cpf>").
  virtual void MontarFiltroTomadorCpf(TqbkCustomNFSe* aComponente, const std::string& aDocumento, std::string& aFiltro);
  // A template of the queried city: under the component's templates folder in the city key's
  // folder, the collection's folder, or the folder itself (a name that is an existing path is
  // taken as it is). Every failure is EqbkNFSeLoadTemplateException with its message.
  virtual void CarregarTemplateColecao(TqbkCustomNFSe* aComponente, const std::string& aNome, std::string& aTexto);
  // The family's envelope ("envelope_soapTomadas.xml" or "envelope_soap.xml"), compacted, with
  // the request in it.
  virtual void EnveloparConsultaTomadas(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                                        std::string& aEnvelope);
  // The one SOAP send (TqbkCustomNFSe::EnviarSoapDestino) with the queried city's sections of the
  // city file and of the servers file of the component's environment, through the command's own
  // outside-server object. Every failure is EqbkNFSeComunicationServerErrorException.
  virtual void EnviarSoapCidade(TqbkCustomNFSe* aComponente, int aTipo, std::string& aResposta, const std::string& aAcao,
                                const std::string& aServico, const std::string& aRequisicao);
  // The queried city's address of the kind (TqbkCustomNFSe::ObterUrlServicoCidade).
  virtual void ObterUrlServicoColecao(int aTipo, const fb::IniFile& aServidores, std::string& aUrl,
                                      const std::string& aServico);
  // The component's connection settings on the command's own outside-server object.
  virtual void ConfigurarConexao(TqbkCustomNFSe* aComponente);

  // The city key and collection of the last request building.
  const std::string& GetChaveCidade() const { return chaveCidade_; }
  const std::string& GetNomeColecao() const { return nomeColecao_; }

 protected:
  // The family's request, as the SOAP request (steps after the parameters are read).
  virtual std::string MontarRequisicaoFamilia(TqbkCustomNFSe* aComponente, const TqbkFamiliaTomadas& aFamilia);

 private:
  // The normalised values of the run.
  struct Valores {
    std::string T, TI, P, PI, DI, DF, G, Extras, Login, Senha;
  };
  std::string ObterChaveCidade(TqbkCustomNFSe* aComponente, const std::string& aNomeCidade);
  std::string Modelo(TqbkCustomNFSe* aComponente, const std::string& aNome, bool aSemQuebras);
  std::string Valor(TqbkCustomNFSe* aComponente, const TqbkFamiliaTomadas& aFamilia, TqbkValorTomadas aValor);
  // The document's fragment ("Cnpj.xml" or "Cpf.xml", chosen by aDocumento) holding aTexto.
  std::string Doc(TqbkCustomNFSe* aComponente, const std::string& aDocumento, const std::string& aTexto, bool aDoc2);
  std::string FormaPropria(const TqbkFamiliaTomadas& aFamilia, const std::string& aForma, const std::string& aValor);
  std::string Assinar(TqbkCustomNFSe* aComponente, const TqbkFamiliaTomadas& aFamilia, const std::string& aXml);

  std::string chaveCidade_, nomeColecao_;
  // The namespace of the family's own forms for this run: the row's, or the queried city's.
  std::string namespace_;
  Valores v_;
};

// "ConsultarNotasTomadas_ViaProxy": the same query with the proxy front's names. Its parameters
// (all optional) go to the city collection's "ConsultarNotasTomadas", "DocumentoPrestadorConsulente"
// as "DocumentoPrestador" and "IMPrestadorConsulente" as "IMPrestador", the others under their own
// names; the response is that command's response unchanged.
class TqbkConsultarNotasTomadas_ProxyNFSeAbrasf : public TqbkConsultaBase_ProxyNFSeAbrasf {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse
