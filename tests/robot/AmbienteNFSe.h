// The NF-e environment with the NFS-e workflow installed: the stand-in's NFS-e servers files and
// city file in the robot's NFS folder (its demo cities DEMOABRASFSP, DEMOABRASF22SP), and NFS-e
// written into the tables of both roads: NFS_CABECALHO rows (TX2 road) and MANAGER_EDOCS rows with
// the demo ERP's layout tables NFS_GINFES_RPS and NFS_GINFES_SERVICOS (eDOC road). Shared by the
// tests and the benchmark.
#pragma once

#include "AmbienteNFe.h"
#include "NFSeDemo.h"

#include "robot/processor/nfse/ProcessarNFSe.h"

#include <map>
#include <string>

class AmbienteNFSe : public AmbienteNFe {
 public:
  AmbienteNFSe() : AmbienteNFSe(std::make_shared<TempDir>(), {}) {}
  // The robot in `home`; the stand-in's files in `pastaSim` (empty: a folder "sim" of the home).
  AmbienteNFSe(std::shared_ptr<TempDir> home, const std::filesystem::path& pastaSim)
      : AmbienteNFe(std::move(home), pastaSim) {
    namespace fs = std::filesystem;
    fs::create_directories(a.home() / "NFS");
    for (const char* f : {"nfseServidoresHom.ini", "nfseServidoresProd.ini", "nfseLocais.ini"})
      fs::copy_file(sim->serversDir() / f, a.home() / "NFS" / f, fs::copy_options::overwrite_existing);
    nfse = robo::InstalarFluxoNFSe(*a);
    nfse->pausaProcessamentoMs = 1;
    nfse->pausaGravacaoMs = 1;
  }
  ~AmbienteNFSe() { nfse.reset(); }

  static QString extras(const QString& cidade, const QString& tipoEnvio, const QString& mais = {}) {
    return ExtrasNFSeDemo(cidade, tipoEnvio, mais);
  }

  // An NFS_CABECALHO row of the demo company (NFSeDemo.h). Returns its REGISTRO_NFS.
  qlonglong inserirNFSe(int numero, const QString& cidade = "DEMOABRASFSP", const QString& tipoEnvio = "A",
                        const std::map<std::string, QVariant>& mais = {}) {
    return InserirNFSeDemo(a->Servidor, numero, cidade, tipoEnvio, mais);
  }

  // A MANAGER_EDOCS row of the demo company with its RPS header and one service line in the demo
  // ERP's layout tables. Returns its REGISTRO_eDOC.
  qlonglong inserirEdoc(int numero, const QString& cidade = "DEMOABRASFSP", const QString& tipoEnvio = "ASSINCRONO",
                        const QString& tabelas = "<TabCabecalho>NFS_GINFES_RPS</TabCabecalho><TabRPS>NFS_GINFES_SERVICOS"
                                                 "</TabRPS><TabParcela>NFS_GINFES_PARCELAS</TabParcela>") {
    robo::db::Conexao& b = a->Servidor;
    const QVariant reg = b.inserir(
        "INSERT INTO MANAGER_EDOCS (DATA_HORA, STATUS, EMPRESA, NF_ESPECIE, NF_SERIE, NF_NUMERO, EMISSAO, TIPO_EMISSAO, "
        "PARAMETROS_EXTRAS) VALUES (datetime('now', 'localtime'), 2, 1, 'NFS', 'A', ?, datetime('now', 'localtime'), 1, ?)",
        {numero, extras(cidade, tipoEnvio, tabelas)});
    b.executar(
        "INSERT INTO NFS_GINFES_RPS (REGISTRO_EDOC, XML_NumeroRps, XML_SerieRps, XML_TipoRps, XML_DataEmissao, "
        "XML_NaturezaTributacao, XML_SituacaoNota, XML_OptanteSimplesNacional, XML_IncentivadorCultural, "
        "XML_CnpjPrestador, XML_InscricaoMunicipalPrestador, XML_CnpjTomador, XML_RazaoSocialTomador, "
        "XML_EnderecoTomador, XML_NumeroTomador, XML_BairroTomador, XML_CodigoCidadeTomador, XML_UfTomador, "
        "XML_CepTomador, XML_EmailTomador) VALUES (?, ?, 'E', '1', '2024-01-15T10:30:00', '1', '1', '2', '2', ?, "
        "'12345', '98765432000198', 'CLIENTE DE TESTE LTDA', 'AVENIDA BRASIL', '200', 'JARDIM', '3550308', 'SP', "
        "'01002000', 'cliente@example.com')",
        {reg, numero, QString(testpki::kCnpjEmpresa)});
    b.executar(
        "INSERT INTO NFS_GINFES_SERVICOS (REGISTRO_EDOC, XML_ValorServicos, XML_IssRetido, XML_ValorIss, "
        "XML_BaseCalculo, XML_AliquotaISS, XML_ValorLiquidoNfse, XML_CodigoItemListaServico, XML_DiscriminacaoServico, "
        "XML_CodigoCidadePrestacao) VALUES (?, 1000, '2', 50, 1000, 0.05, 1000, '01.07', 'Manutenção & suporte', "
        "'9999911')",
        {reg});
    return reg.toLongLong();
  }

  QVariantMap linha(const QString& tabela, const QString& chave, qlonglong reg) {
    const robo::db::Resultado r = a->Servidor.consultar("SELECT * FROM " + tabela + " WHERE " + chave + " = ?", {reg});
    QVariantMap m;
    for (int i = 0; i < r.colunas.size() && !r.vazio(); ++i) m[r.colunas[i]] = r.valor(0, i);
    return m;
  }
  QVariantMap nfs(qlonglong reg) { return linha("NFS_CABECALHO", "REGISTRO_NFS", reg); }
  QVariantMap edoc(qlonglong reg) { return linha("MANAGER_EDOCS", "REGISTRO_eDOC", reg); }

  // The log rows of a document, in order: STATUS, MENSAGEM, CONTEUDO and the converted reply.
  struct Log {
    QString status, mensagem, conteudo, convertido;
  };
  std::vector<Log> logs(const QString& tabela, const QString& chave, const QString& convertido, qlonglong reg) {
    const robo::db::Resultado r = a->Servidor.consultar(
        "SELECT STATUS, MENSAGEM, CONTEUDO, " + convertido + " FROM " + tabela + " WHERE " + chave + " = ? ORDER BY rowid",
        {reg});
    std::vector<Log> v;
    for (int i = 0; i < r.tamanho(); ++i)
      v.push_back({r.valor(i, 0).toString(), r.valor(i, 1).toString(), r.valor(i, 2).toString(), r.valor(i, 3).toString()});
    return v;
  }
  std::vector<Log> logsNFSe(qlonglong reg) { return logs("NFS_LOG", "REGISTRO_NFS", "RETORNO_CONVERTIDO", reg); }
  std::vector<Log> logsEdoc(qlonglong reg) {
    return logs("MANAGER_EDOC_LOG", "REGISTRO_eDOC", "CONTEUDO_CONVERTIDO", reg);
  }
  static QStringList status(const std::vector<Log>& v) {
    QStringList s;
    for (const Log& l : v) s << l.status;
    return s;
  }

  void processar(const QString& verbo, qlonglong reg) { a->Processador->ProcessarComando(verbo, reg); }

  int finais(const QString& comando, qlonglong reg) {
    return a->Servidor
        .consultar("SELECT COUNT(*) FROM DEMO_SP_FINAL_NFE WHERE COMANDO = ? AND REGISTRO_DOCUMENTO = ?", {comando, reg})
        .valor(0, 0)
        .toInt();
  }

  std::shared_ptr<robo::TFluxoNFSe> nfse;
};
