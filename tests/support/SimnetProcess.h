// movara-simnet in a process of its own, on a virtualcan bus server of its own, for tests that
// reach the simulated drives from another process as a user of the README does: its output, the
// commands typed on its standard input, its stops.
#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QTcpServer>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>

inline std::filesystem::path SimnetProgram() { return std::filesystem::path(MOVARA_BIN_DIR) / "movara-simnet"; }

// A loopback port nobody listens on now (the kernel hands out ephemeral ports at random, so two
// test programs do not pick the same one).
inline quint16 FreePort()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

// movara-simnet on its own virtualcan bus server.
class Simnet {
public:
    explicit Simnet(quint16 port, QStringList extra = {}) : port_(port), extra_(std::move(extra)) { Start(); }
    ~Simnet()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    void Start()
    {
        output_.clear();
        process_.start(QString::fromStdString(SimnetProgram().string()),
                       QStringList{"--interface", QString("virtualcan:tcp://127.0.0.1:%1/can0").arg(port_)} + extra_);
        ready_ = WaitForOutput("movara-simnet: ready");
    }
    bool Ready() const { return ready_; }
    std::string Output() const { return output_ + "\n" + process_.readAllStandardError().toStdString(); }

    // Abruptly, as a crashed server or a pulled cable.
    void Kill()
    {
        process_.kill();
        EXPECT_TRUE(process_.waitForFinished(5000));
    }
    // SIGTERM: the clean stop; true when it ended normally with exit code 0.
    bool Terminate()
    {
        process_.terminate();
        if (!process_.waitForFinished(5000)) return false;
        output_ += process_.readAllStandardOutput().toStdString();
        return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
    }
    // A command of the simulated network on its standard input; true when it answered "ok".
    bool Command(const std::string& line)
    {
        const size_t from = output_.size();
        process_.write(QByteArray::fromStdString(line + "\n"));
        WaitUntil([&] {
            return output_.find("movara-simnet: ok", from) != std::string::npos ||
                   output_.find("movara-simnet: error", from) != std::string::npos;
        });
        return output_.find("movara-simnet: ok", from) != std::string::npos;
    }
    bool WaitForOutput(const std::string& text)
    {
        return WaitUntil([&] { return output_.find(text) != std::string::npos; });
    }
    bool WaitUntil(const std::function<bool()>& seen)
    {
        QDeadlineTimer deadline(10000);
        while (!seen()) {
            if (process_.state() == QProcess::NotRunning || deadline.hasExpired()) return false;
            process_.waitForReadyRead(100);
            output_ += process_.readAllStandardOutput().toStdString();
        }
        return true;
    }

private:
    quint16 port_;
    QStringList extra_;
    mutable QProcess process_;
    std::string output_;
    bool ready_ = false;
};
