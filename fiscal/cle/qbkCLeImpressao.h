// Print data and print front of an authorised CL-e. TqbkCLeDadosImpressao reads the sent cover
// ("enviCLe") and the authority's answer ("retCadCLe") into two in-memory datasets: "Dados", one
// record per cover, and "DadosChaves", one record per NF-e key, linked to "Dados" with no master
// fields (so every key shows under every cover; the component passes exactly one). The front
// TqbkCLeImpressao applies the print parameters, serialises the datasets as the engine's JSON
// print data and hands it to the report operations of an outside-server object.
#pragma once

#include <memory>
#include <string>

#include "fiscal/cle/qbkCLeException.h"
#include "fiscal/engine/qbkDataSet2.h"

namespace fb::platform {
class TqbkKarstX;
class TqbkNFeKarstX;
class TqbkNFeKarstUtils;
}  // namespace fb::platform

namespace fb::cle {

FB_EXCEPTION_CLASS(EqbkCleReportException, EqbkCLeException);

class TqbkCLeDadosImpressao {
 public:
  TqbkCLeDadosImpressao();
  virtual ~TqbkCLeDadosImpressao();
  TqbkCLeDadosImpressao(const TqbkCLeDadosImpressao&) = delete;
  TqbkCLeDadosImpressao& operator=(const TqbkCLeDadosImpressao&) = delete;

  fb::engine::TDataSource* DataSource() { return &dataSource_; }
  fb::engine::TDataSource* DataSourceChave() { return &dataSourceChave_; }
  fb::engine::TqbkDataSet& Dados() { return dados_; }
  fb::engine::TqbkDataSet& DadosChaves() { return dadosChaves_; }
  std::string xmlEnv;  // the cover XML being read
  std::string xmlRet;  // the answer XML
  const std::string& ChaveCLe() const { return chaveCLe_; }

  virtual void SetChaveCLe(const std::string& v) { chaveCLe_ = v; }
  // "<name>content</name>", the content being the text between the first "<name>" and the first
  // "</name>" of the XML.
  virtual std::string MontarTag(const std::string& nome, const std::string& xml);
  virtual void PreencherTransportador();
  virtual void PreencherVeiculo();
  virtual void PreencherUFs();
  virtual void PreencherModalidade();
  // Empties both datasets.
  virtual void LimparDados();
  // Defines the fields of both datasets and creates them (the constructor runs it).
  virtual void PreencherDados();
  // Fills both datasets from xmlEnv and xmlRet.
  virtual void CarregarXML();

 protected:
  fb::platform::TqbkNFeKarstUtils& Utils();

 private:
  void adicionarChaves();

  fb::engine::TqbkDataSet dados_, dadosChaves_;
  fb::engine::TDataSource dataSource_, dataSourceChave_;
  std::string chaveCLe_;
  std::unique_ptr<fb::platform::TqbkNFeKarstUtils> utils_;
};

class TqbkCLeImpressao {
 public:
  TqbkCLeImpressao();
  virtual ~TqbkCLeImpressao();
  TqbkCLeImpressao(const TqbkCLeImpressao&) = delete;
  TqbkCLeImpressao& operator=(const TqbkCLeImpressao&) = delete;

  TqbkCLeDadosImpressao& Dados() { return *dados_; }
  std::string XMLRet;  // the answer element ("retCadCLe")
  // The parameter lines and the cover element, kept in the server object's print settings.
  std::string Params();
  void SetParams(const std::string& v);
  std::string XML();
  void SetXML(const std::string& v);

  // Each returns 0 when it succeeds; a failure arrives as the root EqbkException with its message.
  int Imprimir();
  int Visualizar();
  int Editar();
  int Exportar();

  // Applies the parameter lines to the print settings; the layout file must exist.
  void PrepararImpressao();
  // Fills the datasets and serialises them as the print data.
  void CarregarDados();
  // Empties, closes and reopens both datasets.
  void ReiniciarDatasets();

  fb::platform::TqbkNFeKarstX& Servidor();
  fb::platform::TqbkNFeKarstUtils& Utils();

 private:
  int executar(void (fb::platform::TqbkKarstX::*operacao)());
  // The test program's hook: each dataset as a small XML in the program's home.
  void gravarDadosTeste();

  std::unique_ptr<TqbkCLeDadosImpressao> dados_;
  std::unique_ptr<fb::platform::TqbkNFeKarstX> servidor_;
  std::unique_ptr<fb::platform::TqbkNFeKarstUtils> utils_;
};

// The running program's name (its executable's file name, without folder or extension).
std::string NomeProgramaAtual();

}  // namespace fb::cle
