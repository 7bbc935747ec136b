// authority-sim: a local stand-in for the authorities' NF-e, CT-e and MDF-e web services, the
// CL-e lot-cover service and the municipal NFS-e services (demo and tests).
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include <pthread.h>

#include "common/Paths.h"
#include "platform/server/LocalCertificateAuthority.h"
#include "tools/authority-sim/AuthoritySim.h"

namespace {

// Printed unchanged in two places: on standard output for --help, and on standard error after an
// unknown option. Nothing ties it to the option chain in main, so an option added or renamed there
// must be edited here by hand. In a raw string, quotes, backslashes and line breaks stand for
// themselves, and the text ends at the first closing parenthesis directly followed by a double
// quote; that pair must not appear inside the text.
const char* kHelp = R"(authority-sim: substituto local dos web services de NF-e, CT-e e MDF-e das autoridades fiscais
e do serviço de capa de lote eletrônica (CL-e).

NÃO é uma autoridade: serve apenas para a demonstração e os testes, numa só máquina. Responde
como os serviços da NF-e 4.00 (status, envio de lote, consulta de recibo e de protocolo,
eventos de cancelamento, carta de correção e manifestação do destinatário, inutilização, DPEC),
com as validações de esquema, assinatura, certificado e chave de acesso, e guarda o que
autorizou para responder de modo coerente às consultas seguintes.

CT-e: só o leiaute 3.00. Recepção de lote (enviCTe, 103), consulta de recibo (105 enquanto
processa, depois 104 com protCTe: 100 autorizado, 302 denegado, 204 duplicidade com o recibo
da primeira autorização), recepção síncrona (CTe compactado em GZip e Base64, retCTe com
protCTe), eventos (EPEC 136, cancelamento e carta de correção 135), inutilização (102) e o
cancelamento dos leiautes anteriores (cancCTe, 101). Valida cada mensagem pelo esquema do
pacote PL_CTe_300a, o modal de infModal pelo seu esquema e o detalhe do evento pelo esquema
do seu tipo (215); o cancCTe não tem esquema no pacote: só a assinatura e a chave são
conferidas. Um CT-e com tpEmis 4 só é autorizado depois do EPEC da sua chave (senão 467);
um EPEC de chave que não é de tpEmis 4 recebe 468.

NFS-e: os serviços municipais do leiaute ABRASF 1.x (esquema 1.00) e 2.x (2.01 a 2.04) em
SOAP 1.1, em https://127.0.0.1:PORTA/nfse/<CIDADE>/<versão>/<serviço>. A mensagem vem sozinha no
corpo, dentro do elemento da operação (como XML, texto escapado ou CDATA) ou, no 2.x, em
nfseDadosMsg ao lado de nfseCabecMsg. A ação SOAP é registrada e nunca é motivo de recusa; com a
mensagem sozinha no corpo, uma ação que nomeia uma operação dela (layouts.ini, [operacoes] e
[acoes]) dá o nome da resposta. Mensagens: EnviarLoteRpsEnvio,
ConsultarSituacaoLoteRpsEnvio, ConsultarLoteRpsEnvio, ConsultarNfseRpsEnvio, ConsultarNfseEnvio,
CancelarNfseEnvio e, no 2.x, EnviarLoteRpsSincronoEnvio, GerarNfseEnvio,
ConsultarNfseServicoPrestadoEnvio, ConsultarNfseServicoTomadoEnvio, SubstituirNfseEnvio.
Cada mensagem é validada pelo esquema da versão (S01); as assinaturas que a cidade exige (RPS,
lote, cancelamento) são conferidas com o atributo de Id da cidade (S02 inválida, S03 ausente); o
prestador deve ser o titular do certificado (o do assinante, ou o da conexão quando não há
assinatura; S04); QuantidadeRps deve contar os RPS (S06); um RPS já convertido é recusado (S05).
As recusas vêm em ListaMensagemRetorno com os códigos de nfse/codigos.ini. A resposta vai em
"<operação>Response"/"<operação>Result" (ou o ResultTag da cidade), escapada, em CDATA ou
aninhada, no charset do pedido. Cidades, leiautes, códigos e respostas prontas são arquivos de
dados (--dados-nfse, padrão tools/authority-sim/nfse): SIMABRASFSP (1.00, ABRASF),
SIMABRASF22SP (2.02, ABRASF22), SIMABRASF21SP (2.01, Abrasf21, RPS sem assinatura),
SIMABRASF23SP (2.03) e SIMABRASF24SP (2.04; o pacote oficial não compila como publicado e o
carregador de esquemas o compila corrigido, docs/schema-packages.md) e as cidades de
demonstração DEMOABRASFSP, DEMOABRASF22SP, DEMOABRASF21SP.

Servidor de arquivos da NFS-e (sem certificado): https://127.0.0.1:PORTA/nfse-arquivos/ serve
"<caminho>.zip?versionId=null" (Roteiro, nfseLocais, nfseServidoresHom, nfseServidoresProd,
Esquemas/<pacote>, Esquemas/QUILLNFSE, Templates/<pacote>, Templates/ElementosPermitidos,
Templates/ElementosPermitidosTxt, Scripts/<pacote>, Scripts/COMUNS, Impressao/<pacote>,
Brasoes/<CIDADE>), "nfseLocais.zip" e "SHA256SUMS" (como o sha256sum escreve). Pacote que não
existe: 403 com "AccessDenied". Os pacotes de modelos, scripts e impressão vêm de
<dados-nfse>/arquivos/<Tipo>/<pacote>/ quando existem. Arquivos maliciosos para os testes em
Maliciosos/: caminho-pai, caminho-absoluto, link, entrada-grande (600 MiB, feito no primeiro
pedido), roteiro-fora, scripts-executavel, scripts-estranho, esquema-doctype, esquema-include.
Impressão: POST em /nfse-impressao responde um PDF com o texto do cenário (chave texto); o corpo
recebido fica registrado (e gravado em log/ com --log-corpos). Links de impressão: GET /nfse-links/pdf/<texto> (PDF),
/nfse-links/redirecionar/<texto> (302 para o PDF), /nfse-links/pagina/<texto> (página HTML com um
link para o PDF e duas imagens de caminho relativo), /nfse-links/arquivo (302 para "file:"), /nfse-links/ausente (404),
/nfse-links/tamanho/<bytes> (corpo desse tamanho).

Onde está a mensagem: SimCarga da cidade nomeia o elemento (ou o campo de um formulário
url-encoded ou a parte de um multipart/form-data) que a traz, e SimCarga=Body diz que ela é o
primeiro elemento do corpo SOAP (uma operação RPC com o nome da mensagem traz a mensagem na sua
parte desse nome, em outro namespace, como elemento ou como texto); sem SimCarga, a descida ABRASF pelo elemento da operação e seus
envoltórios. Um corpo que começa com "<" é XML puro mesmo rotulado como url-encoded (um cliente
que não diz o tipo): sua raiz é a mensagem. Uma mensagem de raiz fora do conjunto ABRASF é conferida como a cidade pede
(esquema, assinaturas, prestador) e respondida pelo cenário "mensagem=" (sem ele, S13).
SimMensagens=<raiz>:<operação>,... da cidade junta raízes às do leiaute, para a descida e para a
resposta; "ConsultarNfseFaixaEnvio" é respondida com as notas emitidas entre NumeroNfseInicial e
NumeroNfseFinal (ConsultarNfseFaixaResposta, paginada como a consulta de serviços prestados);
"ConsultaNfseRecebidaEnvio" com as notas cujo tomador é o de IdentificacaoTomador
(ConsultaNfseRecebidaResposta).
Uma raiz escrita <raiz>/<parâmetro> é o elemento da operação de uma descrição de serviço: ele é
conferido inteiro, e a resposta lê os campos no filho <parâmetro> (uma consulta em estrutura).
SimArgumento=<elemento>,... (com SimCarga=Body): o elemento da operação traz a mensagem como o
argumento desse nome, do tipo da mensagem; ele é conferido (esquema, assinaturas, prestador) com o
nome da mensagem que a operação recebe (a do leiaute ou de SimMensagens), assim como uma mensagem
que vem inteira dentro da operação; a resposta continua a da operação.
SimOperacaoNet=1 (com SimCarga=Body): o elemento da operação é a mensagem no namespace do serviço,
como um serviço .NET a lê: um filho desse namespace que traz só um elemento de outro namespace é um
parâmetro lido como nó XML e vale por esse elemento (o lote como assinado, a assinatura), e o
resto vale pelo elemento de mesmo nome sem namespace; a mensagem assim recomposta é a conferida.
SimResultados=<operação>:<elemento>,... dá o elemento de resultado da resposta de cada operação
(no lugar de ResultTag).

Respostas prontas: a chave de cenário mensagem=<coleção>/<arquivo> responde o arquivo
<dados-nfse>/retornos/<coleção>/<arquivo> como a mensagem, para qualquer raiz, depois das
conferências da cidade (uma recusa responde o código da recusa), embrulhada como a cidade diz
(SimResposta, ResultTag, prefixo, quebras). Nome com "..", absoluto ou de arquivo ausente: SOAP
Fault. Seções [servico:<raiz>] dão uma resposta por operação; [operacao:<operação>] separa as
operações que recebem a mesma mensagem (o elemento da operação em volta dela, ou a ação, a nomeia).
retornos/COMUNS/ traz nao-xml.txt.

REST: GET e POST em https://127.0.0.1:PORTA/nfse-rest/<CIDADE>/<rota>, sem certificado de cliente.
A rota SimRotaToken da cidade (padrão "token") responde JSON {"access_token": ...} a quem manda a
senha SimSenha (credencial Basic, campo de formulário ou membro JSON SimCampoSenha, padrão
"password" ou "senha"), senão 401 em JSON; a rota SimRotaAutenticacao (padrão "autenticacao")
responde o texto "Bearer ..." à mesma senha, senão 401. Com SimRestExige=1 as demais rotas exigem
"Authorization: Bearer <token ou autorização emitidos para a cidade>" (senão 401 com uma página
HTML); com SimCredencial=<texto> exigem "Authorization: Basic <Base64 do texto>" (senão 401 com a
página "HTTP Status 401 - Unauthorized") e respondem o arquivo do cenário mensagem= da seção [servico:<último segmento da rota>],
com o tipo de conteúdo pela extensão (.json, .xml, .html, .pdf, senão texto); sem cenário, 404.
Uma cidade com SimCertificado=0 aceita nos seus serviços requisições sem certificado de cliente.
Cada requisição entra no registro como as de SOAP, com a autorização registrada só pelo esquema
("Bearer", "Basic"). SimRest=Chave:rota,... escreve essas chaves no arquivo de servidores da
cidade com o endereço da rota (no lugar do endereço SOAP da mesma chave). Consulta de notas tomadas: POST em
/nfse-tomadas/<nome> é gravado byte a byte em nfse/tomadas/ (a ação SOAP e o tipo de conteúdo no
registro de requisições) e recebe a resposta pronta
<dados-nfse>/tomadas/<nome>.xml (ou padrao.xml).

MDF-e: leiaute 3.00 (pacote PL_MDFe_300a). Recepção de lote (enviMDFe, 103 com nRec de 15
dígitos), consulta de recibo (105 enquanto processa, depois 104 com protMDFe: 100 autorizado,
com digVal igual ao DigestValue enviado; 204 "Rejeição: Duplicidade de MDF-e" para uma chave já
autorizada) e eventos (eventoMDFe: cancelamento 110111, encerramento 110112 e inclusão de DF-e
110115, respondidos 135 com protocolo). Valida o lote pelo esquema, o modal de infModal (rodo,
aereo, aquav, ferrov) e o detalhe do evento pelos seus esquemas (215); confere a assinatura
(297, 298), o certificado contra o emitente (213), o dígito da chave (253 no lote, 236 no
evento), o Id do evento ("ID" + tpEvento + chave + sequência de 2 dígitos, senão 502) e o
qrCodMDFe de infMDFeSupl (chave e tpAmb do manifesto, senão 464; com tpEmis 2, o "&sign=" deve
conferir com o certificado da assinatura, senão 465). Um evento só vale para um MDF-e
autorizado aqui (217); um MDF-e cancelado (218) ou encerrado (609) não aceita outro
cancelamento ou encerramento; sequência repetida: 631.

CL-e: o serviço CleCadastro recebe cleCadastroLote com a capa (enviCLe, leiaute próprio deste
sistema, docs/cle-layout.md) em cleDadosMsg, como XML, seção CDATA ou texto escapado. Valida a
capa pelo esquema fiscal/cle/esquemas/enviCLe_v1.00.xsd (215), exige certificado do transmissor
com CNPJ ou CPF (280) e confere o dígito de cada chave de NF-e (236). Responde retCadCLe em
cleCadastroLoteResponse: 129 "CL-e autorizada" com a chave da capa (chvCLe, 44 dígitos).

Uso:
  authority-sim [--dir PASTA] [--porta N] [--esquemas PASTA] [--cenarios ARQUIVO] [--log-corpos]
                [--portal-homologacao URL] [--portal-producao URL]
                [--portal-cte-homologacao URL] [--portal-cte-producao URL] [--dados-nfse PASTA]
                [--portal-mdfe-homologacao URL] [--portal-mdfe-producao URL] [--esquemas-cle PASTA]
  authority-sim --emitir-certificado ARQUIVO.pfx --cnpj CNPJ --nome "RAZÃO SOCIAL" [--dir PASTA]
  authority-sim --help

Ao iniciar, escuta HTTPS em 127.0.0.1 (porta 0 = qualquer porta livre) e escreve a porta na
saída padrão ("PORT n"). Exige certificado de cliente emitido pela AC local nas chamadas SOAP;
os arquivos de atualização dos servidores são baixados sem certificado.

Arquivos (na pasta --dir; padrão: $FISCOBOT_HOME/authority-sim, ou ./authority-sim-dados):
  ca/ca.pem                 AC local: o robô deve confiar nela (CA bundle das autoridades)
  servidor.pem              certificado do servidor para 127.0.0.1, emitido pela AC local
  servidores/               nfeServidoresHom.ini, nfeServidoresProd.ini (seções das UFs, AN,
                            SVCAN e SVCRS) e os arquivos do DPEC, apontando para este servidor
                            cteServidoresHom.ini, cteServidoresProd.ini e as variantes SVC e
                            EPEC (seções das UFs), apontando para este servidor
  ini-servidores/nfe/       nfeServidoresHom.zip e nfeServidoresProd.zip, servidos em
                            https://127.0.0.1:PORTA/ini-servidores/nfe/ para a atualização
                            mdfeServidoresHom.ini, mdfeServidoresProd.ini (seções das UFs:
                            MDFeRecepcao, MDFeRetRecepcao, MDFeRecepcaoEvento, MDFeConsulta,
                            MDFeConsultaQrCode)
                            cleServidoresHom.ini, cleServidoresProd.ini (seção da UF de origem:
                            CleCadastro); nunca atualizados
  ini-servidores/cte/       cteServidoresHom.zip e cteServidoresProd.zip, idem em .../cte/
  servidores/               também nfseServidoresHom.ini, nfseServidoresProd.ini (seção por
                            cidade: NFSe, chaves por operação, serviços próprios, SoapURI) e
                            nfseLocais.ini (LOCAIS com os códigos IBGE e a seção de cada cidade)
  nfse-arquivos/            o que o servidor de arquivos da NFS-e serve
  ini-servidores/mdfe/      mdfeServidoresHom.zip e mdfeServidoresProd.zip, idem em .../mdfe/
  templates/DPEC/           modelos de pedido do DPEC que este servidor entende
  estado.db                 notas autorizadas, eventos, inutilizações e registros DPEC
  log/requisicoes.log       uma linha por requisição (caminho, ação SOAP, mensagem, cStat)
  cenarios.ini              cenários (abaixo)

--portal-homologacao, --portal-producao (NF-e) e --portal-cte-homologacao, --portal-cte-producao
(CT-e) e --portal-mdfe-homologacao, --portal-mdfe-producao (MDF-e) dão o endereço escrito na
linha "endereco=" dos arquivos de servidores e dos arquivos de atualização; o cliente confere
essa linha, e com outros endereços a atualização é recusada.

--esquemas-cle dá a pasta dos esquemas da CL-e (padrão: fiscal/cle/esquemas do projeto).

--emitir-certificado cria um certificado A1 (PKCS#12) da AC local para uma empresa de teste;
a senha é lida da primeira linha da entrada padrão.

Cenários: o arquivo cenarios.ini (relido a cada mudança) ou o cabeçalho HTTP "X-Cenario"
("resultado=302; processando=2") dizem o que responder. Seções:
  [chave:<44 dígitos>] [nNF:<número>] [lote:<idLote>] [nRec:<recibo>] [cnpj:<CNPJ>]
  [servico:<status|envio|recibo|consulta|evento|inutilizacao|dpec>] [padrao]
  [servico:<cte-envio|cte-sinc|cte-recibo|cte-evento|cte-inutilizacao|cte-cancelamento>]
  [servico:<mdfe-envio|mdfe-recibo|mdfe-consulta|mdfe-evento|cle-cadastro>]
  NFS-e: [valor:<texto>] [cidade:<CIDADE>] [rps:<número>] [protocolo:<protocolo>] [cnpj:<prestador>] e
  [servico:<nfse-envio|nfse-situacao|nfse-lote|nfse-rps|nfse-consulta|nfse-cancelamento|
  nfse-sincrono|nfse-gerar|nfse-prestado|nfse-tomado|nfse-substituicao>], [servico:<raiz da
  mensagem>] e, nas rotas REST, [servico:<último segmento da rota>]; servidor de arquivos:
  [arquivo:<caminho sem .zip>] e [servico:nfse-arquivos]; impressão: [servico:nfse-impressao]
  (o número de um CT-e ou MDF-e fica no mesmo lugar da chave que o da NF-e: [nNF:<número>]
  vale para todos; os nomes de serviço não. Uma CL-e é nomeada por qualquer das suas chaves de
  NF-e: [chave:<chave de uma NF-e do lote>])
Chaves:
  processando=N   N respostas 105 "Lote em processamento" antes do resultado
  resultado=C     cStat da nota, evento ou inutilização: 100, 302 (denegada), 204
                  (duplicidade), 155, ou qualquer código de rejeição; num evento de
                  MDF-e, 101, 132, 135 e 136 registram o evento, outro código o rejeita;
                  na CL-e, outro código que 129 rejeita a capa
  motivo=TEXTO    xMotivo para esse resultado
  retorno=C       o serviço responde logo com esse cStat próprio (do lote, da consulta...),
                  sem processar: 108 e 109 (serviço paralisado), 999...
  http=S          responde só o status HTTP S, sem corpo (503; 200 dá uma resposta vazia)
  falha=soap      responde uma SOAP Fault
  atraso=MS       espera MS milissegundos antes de responder (passa do time-out do cliente)
  corpo=K         responde 200 com um corpo que não é resposta do serviço: html (página de
                  erro de um proxy), vazio (nada) ou binario (bytes que não são texto)
  vezes=N         http, falha, atraso e corpo valem só nas N primeiras vezes
  preenchimento=N a mensagem da resposta cresce com um comentário de N caracteres na sua raiz
  servico=S       a seção vale só para esse serviço
  digval=TEXTO    (MDF-e) o digVal do protMDFe passa a ser TEXTO, diferente do DigestValue
                  enviado
  forma=F         (CL-e) como a retCadCLe vem em cleCadastroLoteResponse: xml (padrão), cdata
                  ou escapado
  forjado=C       (NF-e, CT-e, MDF-e) a resposta com o protocolo do documento traz antes dele
                  um segundo, que o serviço não fez: cStat C, seu motivo e o número
                  999999999999999
  forjadochave=K  esse segundo protocolo leva a chave K em vez da do documento
  forjadosemchave=1 esse segundo protocolo não leva chave
Chaves da NFS-e (além de processando, http, falha, atraso, corpo e vezes):
  processando=N       o lote fica na situação 2 nas N primeiras consultas
  codigoprocessando=C enquanto isso as consultas respondem a mensagem C
  erros=E4,A02        lote processado com erros desses códigos (situação 3); num
                      cancelamento ou substituição, a recusa com esses códigos
  protocolo=0         o lote recebe esse protocolo
  numeronfse=TEXTO    a NFS-e emitida leva esse texto como Numero
  inscricaoprestador=TEXTO a NFS-e emitida (leiaute 1.x) leva esse texto como InscricaoMunicipal
                      do prestador
  todosconvertidos=1  o lote síncrono responde "Todos os RPS do arquivo foram convertidos em
                      NFS-e com sucesso." sem número (o 2.01 faz isso com mais de um RPS)
  prefixo=ns4         a mensagem de resposta com esse prefixo
  semcompnfse=1       InfNfse sem CompNfse
  notasem=numero,rps  cada NFS-e da resposta sem essas partes (numero: o seu Numero; rps: a
                      IdentificacaoRps), assinada de novo pela cidade
  quebras=1           "&#xD;" entre os elementos da resposta
  alerta=TEXTO        a resposta lista também uma mensagem de código A01 com esse texto, no
                      fim da raiz (como o envio de um lote aceito com aviso)
  resposta=M          escapado, cdata, aninhado ou corpo (a mensagem sem envelope)
  formapreenchimento=F como o preenchimento=N cresce a mensagem: comentario (padrão),
                      discriminacao (N caracteres de texto na primeira Discriminacao) ou notas
                      (N caracteres de outras notas, cópias da primeira CompNfse sem assinatura,
                      cada uma com número e RPS próprios)
  conteudo=K          no lugar da mensagem (no envelope, ou como corpo; nas rotas REST, o
                      corpo): html (página de erro), vazio (nada), cortado (a mensagem cortada
                      ao meio), profundo (elementos aninhados em "profundidade" níveis, 100000
                      por padrão), json-profundo (um objeto cujo "dados" tem listas aninhadas assim), json-vazio ("{}") ou
                      json-numero (um número de 10000 dígitos)
  seletor=XPATH       o texto de cada nó que o XPath escolhe na requisição ou na mensagem
                      escolhe a seção [valor:<texto>], a mais forte da NFS-e (também
                      SimSeletor da cidade)
  tamanhopagina=N     tamanho da página das consultas paginadas (padrão 50)
  atualizando=1       [arquivo:Roteiro]: Roteiro.xml com Atualizando 1
  adulterado=1        o arquivo servido difere do seu SHA256SUMS
  servir=CAMINHO      serve outro arquivo (um dos Maliciosos) no lugar deste
  texto=TEXTO         texto do PDF do serviço de impressão
  mensagem=COL/ARQ    a resposta pronta <dados-nfse>/retornos/COL/ARQ no lugar da do serviço
Exemplo:
  [nNF:15]
  processando=2
  resultado=302
)";

}  // namespace

// Works in three phases: reads the options, fills in the two folders that were not given, then
// either issues one test certificate and ends or runs the server until a signal comes. The exit
// status tells a caller what happened: 0 for help, for an issued certificate or for an orderly
// stop, 2 for a mistake on the command line, 1 for an exception while issuing or serving.
int main(int argc, char** argv) {
  // Options absent from the command line keep the values SimOptions starts with. Of these, main
  // later completes only dir and schemasDir; the others go to the simulator as they are.
  authsim::SimOptions o;
  // emitir also selects the mode: when it is not empty, main issues a certificate instead of
  // serving. cnpj and nome are read only in that mode, so giving them without --emitir-certificado
  // still starts the server.
  std::string emitir, cnpj, nome;
  // The index moves here and also inside value(), so an option with a value takes two steps. For
  // "--porta 0 --log-corpos", i is 1 at --porta, value() moves it to 2 for the "0", and the loop
  // continues at 3 with --log-corpos. Options take effect from left to right, so a repeated one
  // keeps its last value.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the value of the current option and advances i past it, so a
    // branch must call it once and only once. The argument is not examined: with "--dir --porta 0"
    // the folder becomes "--porta", and the "0" left over is then refused as an unknown option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "Falta o valor de " << a << "\n";
        // The lambda has to return a string and cannot return from main, so it ends the process
        // itself, with the same status 2 as the other command line mistakes. At this point there
        // is no simulator and no thread to stop.
        std::exit(2);
      }
      return argv[++i];
    };
    // Help ends the run at once, before any folder is resolved or any port is opened, and options
    // to its right are not looked at. An unknown option to its left is refused first. The chain
    // compares whole arguments, so a value must be a separate argument: "--porta=0" matches no
    // branch and reaches the final else.
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      return 0;
    } else if (a == "--dir") o.dir = value();
    else if (a == "--porta") o.port = std::atoi(value().c_str());
    else if (a == "--esquemas") o.schemasDir = value();
    else if (a == "--cenarios") o.scenarioFile = value();
    else if (a == "--log-corpos") o.logBodies = true;
    else if (a == "--portal-homologacao") o.portalHomologacao = value();
    else if (a == "--portal-producao") o.portalProducao = value();
    else if (a == "--portal-cte-homologacao") o.portalCteHomologacao = value();
    else if (a == "--portal-cte-producao") o.portalCteProducao = value();
    else if (a == "--dados-nfse") o.nfseDataDir = value();
    else if (a == "--portal-mdfe-homologacao") o.portalMdfeHomologacao = value();
    else if (a == "--portal-mdfe-producao") o.portalMdfeProducao = value();
    else if (a == "--esquemas-cle") o.cleSchemasDir = value();
    else if (a == "--emitir-certificado") emitir = value();
    else if (a == "--cnpj") cnpj = value();
    else if (a == "--nome") nome = value();
    else {
      // The message and the help go to standard error. A caller that reads standard output for the
      // port therefore finds it empty, not filled with help text.
      std::cerr << "Opção desconhecida: " << a << "\n\n" << kHelp;
      return 2;
    }
  }
  // Runs for a missing --dir and equally for an empty one. It is done before the mode is chosen,
  // because issuing a certificate and serving both work from this folder.
  if (o.dir.empty()) {
    const char* home = std::getenv("FISCOBOT_HOME");
    // The null test must come before the dereference, since getenv returns null for an unset
    // variable. A variable that is set but empty counts as unset. With FISCOBOT_HOME=/srv/robo the
    // folder is /srv/robo/authority-sim; without it, authority-sim-dados under the current
    // directory.
    o.dir = home && *home ? std::filesystem::path(home) / "authority-sim" : std::filesystem::path("authority-sim-dados");
  }
  // Resolved once against the current directory, so the paths built from it, and those printed at
  // the end, do not depend on where the process is later. Started in /tmp/x, "--dir dados" becomes
  // /tmp/x/dados. The folder need not exist yet.
  o.dir = std::filesystem::absolute(o.dir);
  // A folder given with --esquemas is taken as it stands; the search below is only for when none
  // was given.
  if (o.schemasDir.empty()) {
    o.schemasDir = FISCO_SCHEMAS_DIR;
    // The second candidate is relative to the folder that fb::executableDir() returns, three
    // levels up and then down into shared/schemas: from /p/a/b/c it leads to /p/shared/schemas.
    // Moving the program to another depth breaks this path. The result is not tested for existence
    // here.
    if (!std::filesystem::exists(o.schemasDir)) o.schemasDir = fb::executableDir() / ".." / ".." / ".." / "shared" / "schemas";
  }
  // Covers both modes, so a failure to open the CA, to issue the certificate or to start the
  // server becomes one line on standard error and status 1; uncaught, it would terminate the
  // process. The simulator is declared inside the block, so it has already been destroyed when the
  // handler runs.
  try {
    // This mode comes before the signals are blocked and before the simulator is built. No port is
    // opened, and Ctrl+C still ends the program while it waits for the password.
    if (!emitir.empty()) {
      // Tested before the password is read, so that a forgotten option is reported at once and not
      // after the program has waited for input.
      if (cnpj.empty() || nome.empty()) {
        std::cerr << "Informe --cnpj e --nome para emitir o certificado\n";
        return 2;
      }
      std::string senha;
      // The password comes from standard input and so does not appear in the argument list.
      // getline removes the line feed but nothing else: "abc " followed by a line feed keeps its
      // trailing space. Later lines are not read.
      std::getline(std::cin, senha);
      // The CA folder sits under --dir, where the help text also places the CA certificate clients
      // must trust. A certificate meant for a given server therefore has to be issued with the
      // same --dir as that server.
      auto ca = fb::platform::LocalCertificateAuthority::openOrCreate(o.dir / "ca");
      // The name comes before the CNPJ here, the reverse of the order in the usage text. Both are
      // plain strings, so the compiler would not notice them swapped. The file name is passed as
      // typed, not joined to --dir.
      ca.issueA1(emitir, senha, nome, cnpj);
      // Reached only when issuing did not throw, so this line on standard output goes with status
      // 0.
      std::cout << "Certificado emitido: " << emitir << " (" << nome << ":" << cnpj << ")\n";
      return 0;
    }
    // Signals are taken by sigwait below, not by the server threads.
    sigset_t set;
    // The set has to be initialised before signals are added to it; its content is otherwise
    // undefined.
    sigemptyset(&set);
    // SIGINT is what Ctrl+C sends and SIGTERM is what kill sends by default. Only these two are
    // held back; other signals keep their usual effect.
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Must come before the simulator is created, because a new thread inherits the signal mask of
    // the thread that starts it. A thread started earlier would still accept SIGTERM, whose
    // default action ends the process without sim.stop(). A signal that arrives during the start
    // stays pending, and sigwait takes it as soon as it is called.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    authsim::AuthoritySim sim(o);
    sim.start();
    // Printed after start() because with port 0 the number is not known until the socket is bound.
    // A program that launches this one can wait for the line, "PORT 40123" for example, as the
    // sign that it may connect. The flush by endl matters: output to a pipe is buffered, and main
    // is about to block in sigwait, so a plain line break could leave the reader waiting.
    std::cout << "PORT " << sim.port() << std::endl;
    // Information for a person goes to standard error, which leaves the PORT line alone on
    // standard output for a program to parse.
    std::cerr << "authority-sim ouvindo em " << sim.baseUrl() << "\n"
              << "  AC local: " << sim.caCertFile().string() << "\n"
              << "  servidores: " << sim.serversDir().string() << "\n"
              << "  cenários: " << sim.scenarioFile().string() << "\n";
    // sigwait stores the signal number here, but it is not examined, since both signals lead to
    // the same stop.
    int sig = 0;
    // The main thread sleeps here for the whole life of the server while other threads accept and
    // answer requests. Without this wait, main would go straight on to stop(). sigwait needs its
    // signals blocked in the calling thread, which the mask above provides.
    sigwait(&set, &sig);
    // Because the signal was received by sigwait and not by a handler, this runs as ordinary code
    // and may lock mutexes and join threads. The mask is still in force, so a second Ctrl+C during
    // the stop does not cut it short.
    sim.stop();
  } catch (const std::exception& e) {
    // The program name in front identifies the message when several programs share one terminal or
    // log. If the start failed, no PORT line was printed, so a launcher reading standard output
    // sees it end without one.
    std::cerr << "authority-sim: " << e.what() << "\n";
    // Differs from the 2 used for command line mistakes, so a script can tell a wrong call from a
    // failure while running, such as a port already in use.
    return 1;
  }
  // Reached after a signal and a completed stop. As the signal was consumed and not left to its
  // default action, the caller sees a normal exit with 0, not a death by SIGTERM.
  return 0;
}
