// A release pushed to many engines at once, on the paced in-memory network: one seeder holds the
// file, `clients` engines start downloading it together from the seeder (as the server's offer
// lists it), and the swarm engines among them are given the part digests and each other (as the
// server's swarm answers do, up to 40 peers each); engines with the described behaviour are given
// neither, as a described engine never asks. Measures when each client installed the file and how
// many copies of it the seeder sent.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/src/wire/SwarmPacket.h"
#include "engine/tests/peer/PeerTestSupport.h"

namespace nexlo::test {

struct SwarmSetup {
    std::size_t fileSize = 1 << 20;
    int clients = 10;
    // Clients with the described behaviour: every `describedEvery`-th one (0: none).
    int describedEvery = 0;
    // Seeder uploads corrupt pieces (the test switch of the sessions).
    bool corruptSeeder = false;
    // A second seeder that corrupts every piece it sends, listed to every client first.
    bool badPeer = false;
    int limitMs = 600'000;
    // Called every simulated millisecond; true stops the run.
    std::function<bool(class SwarmSimulation&)> stopWhen;
};

struct SwarmResult {
    bool allInstalled = false;
    int milliseconds = 0;         // until the last client installed
    std::vector<int> finishedMs;  // by client, -1 when it did not
    double seederCopies = 0;      // pieces the seeder sent / pieces of the file
};

class SwarmSimulation {
public:
    explicit SwarmSimulation(const SwarmSetup& setup)
        : m_setup(setup), m_paced(m_net), m_contents(PatternFile(setup.fileSize, 77)) {}

    SwarmResult run() {
        build();
        SwarmResult result;
        result.finishedMs.assign(static_cast<std::size_t>(m_setup.clients), -1);
        m_paced.runFor(m_setup.limitMs, [&] {
            bool all = true;
            for (std::size_t i = 0; i < m_clients.size(); ++i) {
                if (result.finishedMs[i] < 0 && !m_clients[i]->services->installs.empty())
                    result.finishedMs[i] = m_paced.milliseconds();
                all = all && result.finishedMs[i] >= 0;
            }
            return all || (m_setup.stopWhen && m_setup.stopWhen(*this));
        });
        result.allInstalled = std::none_of(result.finishedMs.begin(), result.finishedMs.end(),
                                           [](int ms) { return ms < 0; });
        result.milliseconds = m_paced.milliseconds();
        const int32_t pieces = FileResource::piecesFor(static_cast<int32_t>(m_contents.size()));
        result.seederCopies = static_cast<double>(m_paced.piecesSentBy[m_seeder]) / pieces;
        for (PeerNetwork::Node* client : m_clients) {
            const FileResource* file = client->services->localFile(0);
            m_installedRight.push_back(file != nullptr &&
                                       std::equal(file->contents().begin(), file->contents().end(),
                                                  m_contents.begin(), m_contents.end()));
        }
        return result;
    }

    // After run(): whether client i holds exactly the published file.
    bool installedRight(std::size_t i) const { return m_installedRight.at(i); }
    bool described(std::size_t i) const {
        return m_setup.describedEvery > 0 &&
               i % static_cast<std::size_t>(m_setup.describedEvery) ==
                   static_cast<std::size_t>(m_setup.describedEvery) - 1;
    }
    PeerNetwork::Node& seeder() { return *m_seeder; }
    PeerNetwork::Node* badPeer() { return m_bad; }
    std::vector<PeerNetwork::Node*>& clients() { return m_clients; }
    PacedNetwork& paced() { return m_paced; }
    const std::vector<uint8_t>& contents() const { return m_contents; }

private:
    void build() {
        if (m_setup.corruptSeeder)
            ::setenv("NEXLO_TEST_CORRUPT_UPLOADS", "1", 1);
        m_seeder = &m_net.add("10.1.0.1", 7000);
        ::unsetenv("NEXLO_TEST_CORRUPT_UPLOADS");
        m_seeder->services->installLocalFile(0, m_contents, "2.0");
        m_seeder->services->serving = true;
        std::vector<PeerAddress> listed;
        if (m_setup.badPeer) {
            ::setenv("NEXLO_TEST_CORRUPT_UPLOADS", "1", 1);
            m_bad = &m_net.add("10.1.0.2", 7001);
            ::unsetenv("NEXLO_TEST_CORRUPT_UPLOADS");
            m_bad->services->installLocalFile(0, m_contents, "2.0");
            m_bad->services->serving = true;
            listed.push_back(m_bad->address);
        }
        listed.push_back(m_seeder->address);
        for (int i = 0; i < m_setup.clients; ++i) {
            // Each client in a network of its own, as machines a release is pushed to are: the
            // engines bound how many peers of one /24 network they serve.
            const std::string address = "10." + std::to_string(2 + i / 250) + "." +
                                        std::to_string(i % 250) + ".1";
            PeerNetwork::Node& node = m_net.add(address.c_str(), static_cast<uint16_t>(8000 + i));
            node.sessions->setDescribedRhythm(described(static_cast<std::size_t>(i)));
            m_clients.push_back(&node);
        }
        PartDigests digests;
        digests.kind = 0;
        digests.fileSize = static_cast<int32_t>(m_contents.size());
        for (std::size_t at = 0; at < m_contents.size(); at += FileResource::kChunkSize) {
            const std::size_t n =
                std::min<std::size_t>(FileResource::kChunkSize, m_contents.size() - at);
            digests.digests.push_back(Sha1(m_contents.data() + at, n));
        }
        std::minstd_rand random(5);
        for (std::size_t i = 0; i < m_clients.size(); ++i) {
            PeerNetwork::Node& node = *m_clients[i];
            FileResource* file = node.services->prepareDownloadOf(0, m_contents, "2.0");
            node.sessions->createDownloads(*file, listed.data(), listed.size());
            if (described(i))
                continue;
            for (std::size_t first = 0; first < digests.digests.size();
                 first += kMaxDigestsPerPacket) {
                PartDigests page = digests;
                page.firstPart = static_cast<uint32_t>(first);
                page.digests.assign(digests.digests.begin() + static_cast<std::ptrdiff_t>(first),
                                    digests.digests.begin() +
                                        static_cast<std::ptrdiff_t>(std::min(
                                            first + kMaxDigestsPerPacket, digests.digests.size())));
                node.sessions->onPartDigests(page);
            }
            // The swarm members the server knows at this one's request: those before it.
            SwarmPeers peers;
            std::vector<std::size_t> others;
            for (std::size_t j = 0; j < i; ++j) {
                if (!described(j))
                    others.push_back(j);
            }
            std::shuffle(others.begin(), others.end(), random);
            others.resize(std::min<std::size_t>(others.size(), kMaxSwarmPeers));
            for (std::size_t j : others)
                peers.peers.push_back(SwarmPeer{m_clients[j]->address, 0});
            node.sessions->onSwarmPeers(peers);
        }
    }

    SwarmSetup m_setup;
    PeerNetwork m_net;
    PacedNetwork m_paced;
    std::vector<uint8_t> m_contents;
    PeerNetwork::Node* m_seeder = nullptr;
    PeerNetwork::Node* m_bad = nullptr;
    std::vector<PeerNetwork::Node*> m_clients;
    std::vector<bool> m_installedRight;
};

}  // namespace nexlo::test
