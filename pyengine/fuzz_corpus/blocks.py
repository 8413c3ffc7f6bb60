def f(a, b):
    if a:
        if b:
            while a > 0:
                a -= 1
                if a == 3:
                    break
            else_ = [a, [b, [a, [b]]]]
            else_[0] += 1
            return else_
        elif not b:
            return (((((a + b) * 2) // 3) % 4) ** 2)
    else:
        for i in range(3):
            pass
    return -+-a
x = f(5, True)
